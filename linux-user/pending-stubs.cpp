// PENDING STUBS: weak stand-ins for names that other areas provide and that
// are not on main yet. Each one goes as soon as its owner's code lands; the
// owner's definition wins over these at link time already.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "linux-user/loader.h"
#include "linux-user/semihosting.h"
#include "linux-user/task-state.h"
#include "linux-user/user-externs.h"

#define PENDING extern "C" __attribute__((weak))

