/* Double-precision matrix multiply C = A * B of n x n matrices (row-major,
   i-k-j loop order), then C' = C * A to feed the results back in.
   Argument: n (default 24).  Prints the trace, the sum and one element. */
#include <stdio.h>
#include <stdlib.h>
#include "fp-print.h"

static void multiply(const double *a, const double *b, double *c, int n)
{
  int i, j, k;
  for (i = 0; i < n * n; i++)
    c[i] = 0.0;
  for (i = 0; i < n; i++)
    for (k = 0; k < n; k++) {
      double aik = a[i * n + k];
      const double *brow = b + k * n;
      double *crow = c + i * n;
      for (j = 0; j < n; j++)
        crow[j] += aik * brow[j];
    }
}

int main(int argc, char **argv)
{
  int n = argc > 1 ? atoi(argv[1]) : 24, i;
  double *a = calloc((size_t)n * n, sizeof(double)), *b = calloc((size_t)n * n, sizeof(double));
  double *c = calloc((size_t)n * n, sizeof(double)), *d = calloc((size_t)n * n, sizeof(double));
  double trace = 0.0, sum = 0.0;
  unsigned x = 20261215u;

  if (!a || !b || !c || !d) {
    printf("out of memory\n");
    return 1;
  }
  for (i = 0; i < n * n; i++) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    a[i] = (double)(int)(x % 2001u - 1000u) / 997.0;
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    b[i] = (double)(x % 65536u) / 65536.0 - 0.25;
  }
  multiply(a, b, c, n);
  multiply(c, a, d, n);
  for (i = 0; i < n; i++)
    trace += d[i * n + i];
  for (i = 0; i < n * n; i++)
    sum += d[i];
  printf("n=%d\n", n);
  print_double("trace", trace);
  print_double("sum", sum);
  print_double("d[n-1][0]", d[(n - 1) * n]);
  free(a);
  free(b);
  free(c);
  free(d);
  return 0;
}
