/* A program for the debugger tests: a function to stop in, memory with
   known contents, and an exit status that the debugger can change (it is the
   D0 that choose_status leaves). */
#include "zorv-guest.h"

int choose_status(void);

volatile unsigned int marker = 0x12345678;
const char message[] = "zorv debuggee";

int main(void)
{
  int status = choose_status();
  zg_puts("status chosen\n");
  return status;
}
