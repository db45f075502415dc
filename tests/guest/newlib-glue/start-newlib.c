/* Start-up of newlib programs: the environment for getenv, constructors,
   and exit so that stdio buffers are flushed. */
#include <stdlib.h>

#include "zorv-guest.h"
#include "initial-stack.h"

extern char **environ;

void __zorv_guest_start(unsigned long *sp)
{
  zg_read_initial_stack(sp);
  environ = zg_envp;
  atexit(zg_run_destructors);
  zg_run_constructors();
  exit(main(zg_argc, zg_argv, zg_envp));
}
