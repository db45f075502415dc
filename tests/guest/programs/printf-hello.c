/* The shortest newlib program that formats: one printf line. Its start-up
   and exit are mostly translation, which bench/startup-vs-native.py counts. */
#include <stdio.h>

int main(int argc, char **argv)
{
  printf("Hello from %s with %d argument(s)\n", "printf", argc - 1);
  return 0;
}
