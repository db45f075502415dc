/* A plain C program for the newlib flavours, also built for the host as the
   reference: formatted floating point, libm, malloc/realloc/free, files
   (create, write, seek, read back, stat, rename, remove), error numbers,
   setjmp/longjmp, 64-bit arithmetic, qsort and the environment.  Its output
   must not depend on the C library or the machine. */
#include <errno.h>
#include <math.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Two comparisons give -1, 0 or 1, where x - y could overflow, for example with INT_MIN and 1. */
static int compare_ints(const void *a, const void *b)
{
  int x = *(const int *)a, y = *(const int *)b;
  return (x > y) - (x < y);
}

static void formatted_floats(void)
{
  /* Reading f through volatile makes the product a run-time multiplication; 2.5 * 2.5 is 6.25,
     exact in a float. */
  volatile double third = 1.0 / 3.0, big = 6.02214076e23, tiny = -1.25e-7;
  volatile float f = 2.5f;
  printf("%.6f %.3e %g %g\n", third, big, tiny, (double)(f * f));
  printf("sqrt(2)=%.12f exp(1)=%.12f sin(0.5)=%.12f\n", sqrt(2.0), exp(1.0), sin(0.5));
  printf("pow(2,0.5)=%.10g floor(-2.5)=%g fmod(10,3)=%g\n", pow(2.0, 0.5), floor(-2.5), fmod(10.0, 3.0));
  printf("strtod=%.4f atoi=%d\n", strtod("  -12.375xyz", NULL), atoi("4711"));
  /* Conversion to an integer drops the fraction, so -7.9 gives -7. 3.99e9 is above the largest
     32-bit int but still fits an unsigned. */
  printf("(int)%d (unsigned)%u (long long)%lld\n", (int)-7.9, (unsigned)3.99e9, (long long)-1.5e15);
}

static void heap(void)
{
  size_t i, n = 1000;
  int *a = malloc(n * sizeof *a);
  long sum = 0;
  /* 1009 is prime and greater than n, so these 1000 values are all different and lie in 0..1008. */
  for (i = 0; i < n; i++)
    a[i] = (int)((i * 7919u) % 1009u);
  a = realloc(a, 2 * n * sizeof *a);
  /* realloc kept the first n elements but left the new half unset. Copying them there gives qsort
     each value twice. */
  memcpy(a + n, a, n * sizeof *a);
  qsort(a, 2 * n, sizeof *a, compare_ints);
  for (i = 0; i < 2 * n; i++)
    sum += a[i];
  printf("heap: min=%d max=%d sum=%ld sorted=%s\n", a[0], a[2 * n - 1], sum,
         a[0] <= a[n] && a[n] <= a[2 * n - 1] ? "yes" : "no");
  free(a);
}

static void files(void)
{
  char name[64], renamed[72], line[80];
  FILE *f;
  struct stat st;
  int i;
  long size;
  snprintf(name, sizeof name, "/tmp/zorv-newlib-demo-%d.txt", (int)getpid());
  snprintf(renamed, sizeof renamed, "%s.old", name);
  f = fopen(name, "w");
  if (!f) {
    printf("fopen failed\n");
    return;
  }
  for (i = 1; i <= 5; i++)
    fprintf(f, "line %d: %.2f\n", i, i * 1.5);
  fclose(f);
  memset(&st, 0, sizeof st);
  i = stat(name, &st);
  printf("stat: %s size=%ld regular=%s\n", i == 0 ? "ok" : "failed", (long)st.st_size,
         S_ISREG(st.st_mode) ? "yes" : "no");
  f = fopen(name, "r+");
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 13, SEEK_SET);
  fgets(line, sizeof line, f);
  printf("size=%ld second=%s", size, line);
  /* An update stream needs a seek between reading and writing; this one also puts the new line at
     the end. */
  fseek(f, 0, SEEK_END);
  fputs("appended\n", f);
  fclose(f);
  rename(name, renamed);
  f = fopen(renamed, "r");
  /* At end of file fgets leaves the buffer alone, so line still holds the last line read. */
  for (i = 0; fgets(line, sizeof line, f); i++)
    ;
  fclose(f);
  printf("lines after append=%d last=%s", i, line);
  /* The first remove succeeds; the second must then fail, as the name is gone. */
  i = remove(renamed);
  errno = 0;
  printf("remove: %d", i);
  i = remove(renamed);
  printf(", again: %d errno=ENOENT:%s\n", i, errno == ENOENT ? "yes" : "no");
}

static void error_numbers(void)
{
  /* The name after the slash has 398 characters, over the usual limit of 255 for one path
     component. */
  char long_name[400];
  memset(long_name, 'x', sizeof long_name - 1);
  long_name[0] = '/';
  long_name[sizeof long_name - 1] = 0;
  FILE *f;
  errno = 0;
  f = fopen(long_name, "r");
  printf("fopen(long name)=%s errno=ENAMETOOLONG:%s\n", f ? "opened" : "NULL",
         errno == ENAMETOOLONG ? "yes" : "no");
  errno = 0;
  f = fopen("/nonexistent-zorv-dir/file", "r");
  printf("fopen(missing)=%s errno=ENOENT:%s\n", f ? "opened" : "NULL", errno == ENOENT ? "yes" : "no");
}

static jmp_buf jump;
/* Calling through a volatile pointer keeps the recursion from being inlined or turned into a loop,
   so the frames really nest. */
static void (*volatile next_level)(volatile double *, int);

/* Nested frames that use floating-point registers, left by longjmp. */
static void jump_back(volatile double *d, int depth)
{
  /* c is 2 * a, so each level doubles *d: ten levels take 1.5 to 1536. a and b are still needed
     after the nested call and must be saved across it. */
  double a = *d, b = a * 3.0, c = b - a;
  *d = c;
  if (depth > 1)
    next_level(d, depth - 1);
  else
    longjmp(jump, 42);
  *d = a + b;
}

static void nonlocal_jump(void)
{
  /* d changes between setjmp and longjmp, so it has to be volatile to have a defined value
     afterwards. kept is not changed in between and needs no volatile. */
  volatile double d = 1.5;
  register double kept = 0.25;
  int r;
  next_level = jump_back;
  r = setjmp(jump);
  if (r == 0) {
    jump_back(&d, 10);
    printf("not reached\n");
  }
  printf("setjmp returned %d, d=%g kept=%g\n", r, d, kept);
}

static void wide_integers(void)
{
  /* Division truncates toward zero and the remainder takes the dividend's sign: -800044002 rem
     -5433. u is 2^64 - 59, beyond the signed range. */
  volatile int64_t a = -9876543210123LL, b = 12345;
  volatile uint64_t u = 18446744073709551557ULL, v = 1000000007ULL;
  printf("%lld / %lld = %lld rem %lld\n", (long long)a, (long long)b, (long long)(a / b), (long long)(a % b));
  printf("%llu / %llu = %llu rem %llu\n", (unsigned long long)u, (unsigned long long)v,
         (unsigned long long)(u / v), (unsigned long long)(u % v));
  printf("to double %.1f, from double %lld\n", (double)a, (long long)(double)-123456789012.0);
}

int main(int argc, char **argv)
{
  const char *home = getenv("ZORV_DEMO_GREETING");
  printf("newlib demo, %d argument(s), greeting=%s\n", argc - 1, home ? home : "(none)");
  formatted_floats();
  heap();
  files();
  error_numbers();
  nonlocal_jump();
  wide_integers();
  /* Flushing first puts the standard output text ahead of the stderr line when both go to the same
     place. */
  fflush(stdout);
  fprintf(stderr, "done on stderr\n");
  return argc > 1 ? atoi(argv[1]) : 0;
}
