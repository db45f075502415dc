/* The host side of the start-up benchmark: a trivial dynamically linked C
   program that writes the line the hello guest writes. */
#include <stdio.h>

int main(void)
{
  fputs("Hello from the guest\n", stdout);
  return 0;
}
