// The names this layer uses from the start-up settings, the debug log, the
// engine's page table, translation cache and execution loop, the guest CPU
// and the guest path prefix.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "engine/translation-cache.h"
#include "guest-m68k/cpu-state.h"
#include "linux-user/path-prefix.h"
#include "linux-user/start-up-hooks.h"
#include "linux-user/zorv-settings.h"
#include "util/debug-log.h"

extern "C" void m68k_cpu_dump_state(M68kCpuState *env, FILE *stream,
                                    int (*print)(FILE *, const char *, ...), int flags);
