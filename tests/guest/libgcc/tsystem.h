/* The freestanding parts of the C headers that libgcc2.c uses. */
#include <stddef.h>
#include <float.h>
#ifndef CHAR_BIT
#define CHAR_BIT __CHAR_BIT__
#endif
extern void abort(void) __attribute__((__noreturn__));
