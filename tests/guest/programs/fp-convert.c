/* Conversions between integers and floating point in both directions (int,
   unsigned, long long, unsigned long long, short, char; float and double),
   double <-> float rounding, overflow and underflow, classification, and
   every comparison operator and comparison macro over ordered, equal,
   signed-zero, infinite and NaN operand pairs, in double and in float.
   Only conversions that C defines are made (no out-of-range ones).
   With the argument "soft" the program leaves out what the ColdFire
   soft-float routines of libgcc get wrong: narrowing beyond the float range
   and float infinities and NaNs, comparisons with a signalling NaN, and the
   sign of a zero quotient; the host reference runs with the same argument. */
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Set once by main before the tests run, then only read. It gates single steps in narrowing,
   comparisons and special_arithmetic; the integer conversions and classify ignore it. */
static int soft_library;

/* memcpy reads the representation without breaking the aliasing rules. Printing the high half
   first keeps the text the same on either byte order: 1.0 gives 3ff0000000000000. */
static void print_bits64(double d)
{
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  printf(" %08lx%08lx", (unsigned long)(u >> 32), (unsigned long)(u & 0xffffffffu));
}

static void print_bits32(float f)
{
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  printf(" %08lx", (unsigned long)u);
}

/* A conversion is printed only if the truncated value fits the target type, so the number of
   fields varies from line to line. */
static void to_integers(void)
{
  /* 0.99999999999999989 truncates to 0 as a double but rounds to 1.0 as a float, so the int and
     float->int fields differ. 9007199254740993.0 is 2^53+1, which no double holds; it is stored as
     2^53. */
  static const double args[] = {0.0, -0.0, 0.5, -0.5, 0.99999999999999989, 1.5, -1.5, 2.5, -2.5,
                                100.75, -100.75, 32767.9, -32768.9, 127.9, -128.9, 255.9,
                                65535.5, 2147483647.9, -2147483648.9, 2147483648.0, 3.99e9,
                                4294967295.5, 9007199254740993.0, -9007199254740992.0,
                                9.2233720368547748e18, -9.2233720368547758e18,
                                1.8446744073709550e19};
  size_t i;
  for (i = 0; i < sizeof args / sizeof args[0]; i++) {
    /* volatile forces a load at each use, so that the conversions below happen at run time instead
       of being folded by the compiler. */
    volatile double d = args[i];
    volatile float f = (float)args[i];
    double a = fabs(d);
    printf("to int %zu: %.17g", i, d);
    /* The bounds lie one past the int range and are exclusive, because C drops the fraction before
       the range matters: -2147483648.9 is valid and gives -2147483648. */
    if (d > -2147483649.0 && d < 2147483648.0)
      printf(" int=%d", (int)d);
    /* Anything above -1 truncates to 0 or more, so -0.5 is a defined conversion and gives 0. */
    if (d > -1.0 && d < 4294967296.0)
      printf(" unsigned=%u", (unsigned)d);
    if (d > -32769.0 && d < 32768.0)
      printf(" short=%d", (short)d);
    if (d > -129.0 && d < 128.0)
      printf(" schar=%d", (signed char)d);
    if (d > -1.0 && d < 256.0)
      printf(" uchar=%u", (unsigned char)d);
    /* The limit is 2^63 on the magnitude, so -2^63 is left out here although long long could hold
       it. */
    if (a < 9.2233720368547758e18)
      printf(" llong=%lld", (long long)d);
    if (d > -1.0 && d < 1.8446744073709552e19)
      printf(" ullong=%llu", (unsigned long long)d);
    /* Rounded to float, 2147483647.9 becomes 2^31 and fails this test, although its double passed
       the int test above. */
    if (f > -2147483649.0f && f < 2147483648.0f)
      printf(" float->int=%d", (int)f);
    if (f > -1.0f && f < 1.8446744073709552e19f)
      printf(" float->ullong=%llu", (unsigned long long)f);
    printf("\n");
  }
}

/* Values in int range are converted twice, from int or unsigned and from the 64-bit type, and both
   pairs of bit patterns should agree. */
static void from_integers(void)
{
  /* Chosen for rounding: 16777217 is 2^24+1, halfway between two floats, and goes to the even
     16777216, while 16777219 goes up to 16777220. The minimum values are written as a subtraction
     because their positive counterparts do not fit the signed type. */
  static const long long args[] = {0, 1, -1, 7, -7, 16777216, 16777217, 16777219, -16777219,
                                   2147483647, -2147483647 - 1, 33554435, 9007199254740993LL,
                                   -9007199254740995LL, 9223372036854775807LL,
                                   -9223372036854775807LL - 1, 1152921504606846977LL};
  static const unsigned long long uargs[] = {2147483648u, 4294967295u, 4294967173u,
                                             18446744073709551615ull, 9223372036854775809ull,
                                             18446744073709549568ull};
  size_t i;
  for (i = 0; i < sizeof args / sizeof args[0]; i++) {
    volatile long long n = args[i];
    printf("from llong %lld:", (long long)n);
    if (n >= INT_MIN && n <= INT_MAX) {
      volatile int k = (int)n;
      print_bits64((double)k);
      print_bits32((float)k);
    }
    print_bits64((double)n);
    print_bits32((float)n);
    printf("\n");
  }
  for (i = 0; i < sizeof uargs / sizeof uargs[0]; i++) {
    volatile unsigned long long n = uargs[i];
    printf("from ullong %llu:", (unsigned long long)n);
    /* 2147483648 and above have the top bit set, so treating them as signed would give a negative
       result. */
    if (n <= UINT_MAX) {
      volatile unsigned k = (unsigned)n;
      print_bits64((double)k);
      print_bits32((float)k);
    }
    print_bits64((double)n);
    print_bits32((float)n);
    printf("\n");
  }
  {
    volatile short s = -32768;
    volatile signed char c = -128;
    volatile unsigned char uc = 255;
    volatile unsigned short us = 65535;
    printf("from narrow: %g %g %g %g\n", (double)s, (double)c, (double)(float)uc, (double)us);
  }
}

/* double -> float: rounding to nearest even, overflow, denormals, and back. */
static void narrowing(void)
{
  /* Pairs around rounding limits: 1.00000005960464478 is the tie 1+2^-24 and goes to 1.0, while
     the next double goes up to 3f800001. Likewise 7.006e-46 becomes 0, but 7.0064923216240862e-46,
     just over half the smallest denormal, becomes 00000001. */
  static const double args[] = {0.1, 1.0 / 3.0, 16777217.0, 16777219.0, 1.00000005960464478,
                                1.0000000596046449, 3.4028235677973366e38, 3.4028235e38,
                                3.4028236e38, 1e39, -1e39, 1.1754942e-38, 1e-40, 1.4e-45,
                                7.006e-46, 7.0064923216240862e-46, 1e-50, -0.0};
  size_t i;
  for (i = 0; i < sizeof args / sizeof args[0]; i++) {
    volatile double d = args[i];
    volatile float f;
    double back;
    /* The limit is the midpoint between the largest float and 2^128, where rounding to nearest
       starts to give infinity. The line is still printed so that the indices stay complete. */
    if (soft_library && fabs(d) >= 3.4028235677973366e38) {
      printf("narrow %zu: beyond\n", i);
      continue;
    }
    f = (float)d;
    /* Widening is exact, so both bit patterns stand for the same value. */
    back = f;
    printf("narrow %zu:", i);
    print_bits32(f);
    print_bits64(back);
    printf(" %.9g\n", back);
  }
}

static void classify(void)
{
  /* volatile keeps the overflow and 0/0 below as run-time operations. 1e-310 is under the smallest
     normal double, hence subnormal. */
  volatile double zero = 0.0, tiny = 1e-310, one = 1.0, huge = 1e308;
  double values[] = {zero, -zero, tiny, -one, huge * 10.0, -huge * 10.0, zero / zero};
  size_t i;
  printf("classify:");
  for (i = 0; i < sizeof values / sizeof values[0]; i++) {
    double v = values[i];
    int kind = fpclassify(v);
    /* The macros promise only nonzero for true, so != 0 makes the digits the same on any library.
       Negative zero prints Z0010 and then its sign, 1. */
    printf(" %c%d%d%d%d", kind == FP_NAN ? 'N' : kind == FP_INFINITE ? 'I'
                          : kind == FP_ZERO ? 'Z' : kind == FP_SUBNORMAL ? 'S' : 'n',
           isnan(v) != 0, isinf(v) != 0, isfinite(v) != 0, isnormal(v) != 0);
    /* The sign of the NaN from 0/0 depends on the processor, so it is not printed. */
    if (!isnan(v))
      printf("%d", signbit(v) != 0);
  }
  printf(" copysign %g %g nextafter", copysign(3.0, -zero), copysign(-2.0, one));
  /* Steps to 3ff0000000000001, then across zero to 8000000000000001, then from infinity down to
     the largest finite double. */
  print_bits64(nextafter(one, 2.0));
  print_bits64(nextafter(zero, -one));
  print_bits64(nextafter(huge * 10.0, 0.0));
  printf("\n");
}

/* One character per operator and macro: < <= > >= == != !< !> !(<=) !(>=)
   and isless, islessequal, isgreater, isgreaterequal, islessgreater,
   isunordered; then the tests against zero of the left operand. */
#define DEFINE_COMPARE(name, real)                                            \
  static void name(const char *label, real a, real b)                        \
  {                                                                           \
    volatile real x = a, y = b;                                               \
    printf("%s %d%d%d%d%d%d %d%d%d%d %d%d%d%d%d%d 0:%d%d%d%d%d%d\n", label,   \
           x < y, x <= y, x > y, x >= y, x == y, x != y, !(x < y), !(x > y),  \
           !(x <= y), !(x >= y), isless(x, y) != 0, islessequal(x, y) != 0,   \
           isgreater(x, y) != 0, isgreaterequal(x, y) != 0,                   \
           islessgreater(x, y) != 0, isunordered(x, y) != 0, x < 0, x <= 0,   \
           x > 0, x >= 0, x == 0, x != 0);                                    \
  }

/* A NaN operand on the left must print 000001 1111 000001 0:000001: only !=, the negated forms and
   isunordered hold. This catches a compiler that turns !(x < y) into x >= y. */
DEFINE_COMPARE(compare_double, double)
DEFINE_COMPARE(compare_float, float)

static int fits_float(double d)
{
  /* Finite values of 3.4e38 or more are refused in both modes. The tiny values pass and become
     zeros, so "tiny,0" compares equal in float. */
  return soft_library ? isfinite(d) && fabs(d) < 3.4e38 : !isfinite(d) || fabs(d) < 3.4e38;
}

static int is_signalling(double d)
{
  uint64_t u;
  memcpy(&u, &d, sizeof u);
  /* A NaN whose top fraction bit is clear is signalling: 7ff0000000000001 is, 7ff8000000000000 is
     not. */
  return isnan(d) && !(u & 0x0008000000000000ull);
}

static void comparisons(void)
{
  volatile double zero = 0.0, huge = 1e308;
  /* fabs clears the sign, which 0/0 leaves to the processor, so that qnan is positive and -qnan
     negative everywhere. */
  double inf = huge * 10.0, qnan = fabs(zero / zero), snan;
  /* Built from bits because arithmetic yields only quiet NaNs. The low bit must be set, as a zero
     fraction would mean infinity. */
  uint64_t snan_bits = 0x7ff0000000000001ull;
  memcpy(&snan, &snan_bits, sizeof snan);
  const struct {
    const char *name;
    double a, b;
  } pairs[] = {
    {"1<2", 1.0, 2.0},          {"2>1", 2.0, 1.0},        {"1=1", 1.0, 1.0},
    {"-1<1", -1.0, 1.0},        {"+0,-0", 0.0, -zero},    {"-0,+0", -zero, 0.0},
    {"inf=inf", inf, inf},      {"-inf<inf", -inf, inf},  {"-inf=-inf", -inf, -inf},
    {"max,inf", 1.7976931348623157e308, inf},             {"tiny,0", 4.9406564584124654e-324, 0.0},
    {"-tiny,0", -4.9406564584124654e-324, 0.0},           {"big,-big", 1e308, -1e308},
    {"nan,1", qnan, 1.0},       {"1,nan", 1.0, qnan},     {"nan,nan", qnan, qnan},
    {"nan,inf", qnan, inf},     {"snan,1", snan, 1.0},    {"1,snan", 1.0, snan},
    {"snan,snan", snan, snan},  {"-nan,0", -qnan, 0.0},
  };
  size_t i;
  for (i = 0; i < sizeof pairs / sizeof pairs[0]; i++) {
    char label[32];
    snprintf(label, sizeof label, "double %s", pairs[i].name);
    /* The float comparison needs no such test, since fits_float already refuses NaNs in soft mode. */
    if (!soft_library || !(is_signalling(pairs[i].a) || is_signalling(pairs[i].b)))
      compare_double(label, pairs[i].a, pairs[i].b);
    if (fits_float(pairs[i].a) && fits_float(pairs[i].b)) {
      snprintf(label, sizeof label, "float %s", pairs[i].name);
      compare_float(label, (float)pairs[i].a, (float)pairs[i].b);
    }
  }
}

/* Arithmetic that gives NaNs and infinities, printed sign-free for NaNs. */
static void special_arithmetic(void)
{
  volatile double zero = 0.0, one = 1.0, huge = 1e308;
  double inf = huge * 10.0;
  /* A full run prints one / inf as 0 and -one / inf as -0; a soft run prints zero for both. */
  double results[] = {inf - inf, inf * zero, zero / zero, one / zero, -one / zero, inf + inf,
                      sqrt(-one), huge * -10.0, one / inf, -one / inf, inf / inf, fmod(inf, one)};
  size_t i;
  printf("special:");
  for (i = 0; i < sizeof results / sizeof results[0]; i++) {
    if (isnan(results[i]))
      printf(" nan");
    else if (soft_library && results[i] == 0)
      printf(" zero");
    else
      printf(" %g", results[i]);
  }
  printf("\n");
}

int main(int argc, char **argv)
{
  soft_library = argc > 1 && strcmp(argv[1], "soft") == 0;
  to_integers();
  from_integers();
  narrowing();
  classify();
  comparisons();
  special_arithmetic();
  return 0;
}
