/* A program for the debugger test of registers kept in host registers across
   chained blocks: run_loop's loop runs through a BSR and an RTS, the
   debugger stops in it, steps and changes A0; the exit status is 42 only
   when that change reached the loop. */
#include "zorv-guest.h"

int run_loop(void);

int main(void)
{
  int status = run_loop();
  zg_puts("status chosen\n");
  return status;
}
