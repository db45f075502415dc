/* Prints a double both rounded and as its exact bit pattern, so that a
   result differing in the last bit shows. */
#ifndef FP_PRINT_H
#define FP_PRINT_H
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static void print_double(const char *label, double v)
{
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  printf("%s %.12e [%08lx%08lx]\n", label, v, (unsigned long)(bits >> 32), (unsigned long)(bits & 0xffffffffu));
}
#endif
