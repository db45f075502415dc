/* libm over a table of arguments.  Results that IEEE arithmetic defines
   exactly (sqrt, floor, ceil, rint, fmod, frexp, ldexp, lround, ...) are
   printed in full; results of the approximating functions (exp, log, pow,
   the trigonometric functions, hypot, cbrt) with 12 significant digits, which
   every good libm gets right, and the float functions as a verdict of their
   distance from the double result.  With the argument "bits" every result is
   printed as its bit pattern instead, to compare two guest builds exactly.
   With "soft" the float verdicts leave out results beyond the float range,
   which the ColdFire soft-float routines of libgcc cannot narrow. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { MAX_ARGS = 12 };

static int bits_mode, soft_library;

static void print_double(double d, int exact)
{
  uint64_t u;
  if (isnan(d))
    printf(" nan"); /* NaN payloads are each implementation's own */
  else if (bits_mode) {
    memcpy(&u, &d, sizeof u);
    printf(" %08lx%08lx", (unsigned long)(u >> 32), (unsigned long)(u & 0xffffffffu));
  } else
    printf(exact ? " %.17g" : " %.12g", d);
}

struct unary_case {
  const char *name;
  double (*f)(double);
  int exact;
  int n;
  double args[MAX_ARGS];
};

static const struct unary_case kUnary[] = {
  {"sqrt", sqrt, 1, 12, {0.0, -0.0, 1.0, 2.0, 0.25, 1e-300, 4.9406564584124654e-324, 1e300,
                         3.0, 123456789.0, -1.0, INFINITY}},
  {"exp", exp, 0, 12, {0.0, 1.0, -1.0, 0.5, 10.0, -10.0, 709.0, 710.0, -745.0, -746.0, 1e-10,
                       -INFINITY}},
  {"log", log, 0, 11, {1.0, 2.718281828459045, 2.0, 0.5, 10.0, 1e-300, 1e300, 0.0, -1.0,
                       4.9406564584124654e-324, INFINITY}},
  {"sin", sin, 0, 11, {0.0, -0.0, 0.5, 1.0, 3.141592653589793, -2.0, 100.0, 1e6, 1e22, 1e300,
                       1e-9}},
  {"cos", cos, 0, 10, {0.0, 0.5, 1.0, 1.5707963267948966, 3.141592653589793, -2.0, 100.0,
                       1e6, 1e22, 1e300}},
  {"tan", tan, 0, 9, {0.0, 0.5, 1.0, -1.0, 1.5707963267948966, 1.57, 100.0, 1e22, -1e-9}},
  {"floor", floor, 1, 10, {0.0, -0.0, 2.5, -2.5, 2.0, -0.5, 1e300, 4503599627370495.5,
                           -4503599627370495.5, 0.999999999999}},
  {"ceil", ceil, 1, 10, {0.0, -0.0, 2.5, -2.5, 2.0, -0.5, 1e300, 4503599627370495.5,
                         -4503599627370495.5, -0.999999999999}},
  {"rint", rint, 1, 11, {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 3.49999, 4503599627370495.5,
                         -4503599627370497.0, 1e300, -0.0}},
  {"cbrt", cbrt, 0, 9, {0.0, -0.0, 1.0, 8.0, -27.0, 2.0, 1e-300, 1e300, -0.001}},
  {"fabs", fabs, 1, 4, {-0.0, -3.5, 2.0, -INFINITY}},
  {"trunc", trunc, 1, 6, {2.7, -2.7, -0.3, 4503599627370495.5, 1e300, -0.0}},
};

struct binary_case {
  const char *name;
  double (*f)(double, double);
  int exact;
  int n;
  double args[MAX_ARGS][2];
};

static const struct binary_case kBinary[] = {
  {"pow", pow, 0, 12, {{2.0, 10.0}, {2.0, 0.5}, {10.0, -2.0}, {-2.0, 3.0}, {-8.0, 1.0 / 3.0},
                       {0.0, -1.0}, {1.0, 1e300}, {1.5, 1000.0}, {0.5, 2000.0}, {2.0, -1074.0},
                       {1e10, 30.0}, {-1.0, INFINITY}}},
  {"atan2", atan2, 0, 12, {{1.0, 1.0}, {1.0, -1.0}, {-1.0, -1.0}, {0.0, -0.0}, {-0.0, -0.0},
                           {0.0, 0.0}, {-0.0, 1.0}, {1.0, 0.0}, {INFINITY, INFINITY},
                           {1e-300, 1e300}, {3.0, -4.0}, {-INFINITY, -5.0}}},
  {"fmod", fmod, 1, 12, {{10.0, 3.0}, {-10.0, 3.0}, {10.0, -3.0}, {5.5, 1.25}, {1e300, 3.0},
                         {1.0, 0.1}, {0.0, 1.0}, {-0.0, 1.0}, {7.0, INFINITY}, {INFINITY, 2.0},
                         {3.0, 0.0}, {4.9406564584124654e-324, 1e-320}}},
  {"hypot", hypot, 0, 8, {{3.0, 4.0}, {5.0, 12.0}, {1e300, 1e300}, {1e-300, 1e-300},
                          {-3.0, 0.0}, {INFINITY, 1.0}, {1.0, 1e-20}, {0.1, 0.2}}},
  {"ldexp*", NULL, 1, 6, {{1.0, 10.0}, {1.5, -1074.0}, {1.0, 1024.0}, {-0.75, -1.0},
                          {3.0, -1080.0}, {1e-310, 60.0}}},
};

static void unary(void)
{
  size_t i;
  int j;
  for (i = 0; i < sizeof kUnary / sizeof kUnary[0]; i++) {
    printf("%s:", kUnary[i].name);
    for (j = 0; j < kUnary[i].n; j++)
      print_double(kUnary[i].f(kUnary[i].args[j]), kUnary[i].exact);
    printf("\n");
  }
}

static void binary(void)
{
  size_t i;
  int j;
  for (i = 0; i < sizeof kBinary / sizeof kBinary[0]; i++) {
    printf("%s:", kBinary[i].name);
    for (j = 0; j < kBinary[i].n; j++) {
      double a = kBinary[i].args[j][0], b = kBinary[i].args[j][1];
      print_double(kBinary[i].f ? kBinary[i].f(a, b) : ldexp(a, (int)b), kBinary[i].exact);
    }
    printf("\n");
  }
}

/* The functions that return integers or split their argument. */
static void splitting(void)
{
  static const double args[] = {0.0, 1.0, -2.5, 2.5, 3.5, 0.1, 1e300, 4.9406564584124654e-324,
                                -1234.5678, 0.49999999999999994};
  size_t i;
  for (i = 0; i < sizeof args / sizeof args[0]; i++) {
    volatile double d = args[i];
    double whole;
    int e;
    double m = frexp(d, &e);
    double part = modf(d, &whole);
    printf("split %zu:", i);
    print_double(m, 1);
    printf(" e=%d", e);
    print_double(part, 1);
    print_double(whole, 1);
    if (fabs(d) < 1e9)
      printf(" lround=%ld", lround(d));
    printf("\n");
  }
}

/* A float function agrees with the double one rounded to float within two
   units in the last place. */
static const char *float_verdict(float got, double want)
{
  float w;
  if (isnan(want))
    return isnan(got) ? "nan" : "not-nan";
  if (soft_library && fabs(want) >= 3.4028235677973366e38)
    return "beyond";
  w = (float)want;
  if (isinf(w))
    return got == w ? "inf" : "not-inf";
  if (got == w || fabsf(got - w) <= 2.0f * (nextafterf(fabsf(w), INFINITY) - fabsf(w)))
    return "ok";
  return "far";
}

struct float_case {
  const char *name;
  float (*f)(float);
  double (*d)(double);
};

static void float_functions(void)
{
  static const struct float_case cases[] = {
    {"sqrtf", sqrtf, sqrt}, {"expf", expf, exp}, {"logf", logf, log},
    {"sinf", sinf, sin},    {"cosf", cosf, cos}, {"floorf", floorf, floor},
  };
  static const float args[] = {0.5f, 1.0f, 2.0f, 10.0f, 88.0f, 100.0f, 1e-20f, 3.0e38f, -1.5f};
  size_t i, j;
  for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    printf("%s:", cases[i].name);
    for (j = 0; j < sizeof args / sizeof args[0]; j++) {
      float got = cases[i].f(args[j]);
      if (bits_mode && !isnan(got)) {
        uint32_t u;
        memcpy(&u, &got, sizeof u);
        printf(" %08lx", (unsigned long)u);
      } else
        printf(" %s", float_verdict(got, cases[i].d(args[j])));
    }
    printf("\n");
  }
  printf("powf: %s %s\n", float_verdict(powf(2.0f, 0.5f), pow(2.0, 0.5)),
         float_verdict(powf(1.0001f, 10000.0f), pow(1.0001f, 10000.0)));
}

/* Identities of the approximations, printed as verdicts. */
static void identities(void)
{
  int i, worst_exp = 0, worst_trig = 0;
  for (i = -50; i <= 50; i++) {
    double x = i * 0.37;
    double e = log(exp(x)) - x, t = sin(x) * sin(x) + cos(x) * cos(x) - 1.0;
    if (fabs(e) > 1e-14 * (1.0 + fabs(x)))
      worst_exp++;
    if (fabs(t) > 1e-15)
      worst_trig++;
  }
  printf("identities: log(exp(x)) off %d, sin^2+cos^2 off %d, atan2(1,1)*4-pi=%g\n", worst_exp,
         worst_trig, atan2(1.0, 1.0) * 4.0 - 3.141592653589793);
}

int main(int argc, char **argv)
{
  bits_mode = argc > 1 && strcmp(argv[1], "bits") == 0;
  soft_library = argc > 1 && strcmp(argv[1], "soft") == 0;
  unary();
  binary();
  splitting();
  float_functions();
  if (!bits_mode)
    identities();
  return 0;
}
