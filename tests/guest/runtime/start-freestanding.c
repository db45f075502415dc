/* Start-up of freestanding programs: main's value is the exit status. */
#include "zorv-guest.h"
#include "initial-stack.h"

void __zorv_guest_start(unsigned long *sp)
{
  int status;
  zg_read_initial_stack(sp);
  zg_run_constructors();
  status = main(zg_argc, zg_argv, zg_envp);
  zg_run_destructors();
  zg_exit(status);
}
