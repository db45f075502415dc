/* Smallest freestanding guest program: one line on standard output. */
#include "zorv-guest.h"

int main(void)
{
  zg_puts("Hello from the guest\n");
  return 0;
}
