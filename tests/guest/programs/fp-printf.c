/* Formatted output of doubles and floats: every value of a table through
   every conversion of a table (%f %e %g %a, widths, flags, precisions),
   rounding ties and near-ties, denormals, extremes, infinities and NaNs,
   then a round trip through strtod.  Built for the guest and for the host;
   the outputs must be equal, so the table avoids what C leaves to the
   library: the sign of a NaN and the leading digit of a denormal in %a.
   With the argument "soft" it also leaves out what the ColdFire soft-float
   routines of libgcc get wrong (float overflow, the last bit of some
   products); the host reference runs with the same argument. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int soft_library;

static const double kDoubles[] = {
  0.0, -0.0, 1.0, -1.0, 0.5, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0,
  /* ties and near-ties at one, two and three decimals */
  0.125, 0.375, 2.5, 3.5, -2.5, 0.15, 0.25, 0.35, 0.45, 1.005, 1.0005, 9.995, 99.5, 0.0625,
  123456.789, -98765.4321, 1e-5, 1.5e-10, 1e15, 1e16, 1e17, 9007199254740993.0,
  4503599627370497.5, 1e21, 1e22, 1e23, 6.02214076e23, 1.2345678901234567e-100, 1e300,
  1.7976931348623157e308, 2.2250738585072014e-308, /* denormals */ 4.9406564584124654e-324,
  1e-310, 2.2250738585072009e-308, -3.5e-320,
};

/* Conversions valid for any double. */
static const char *const kFormats[] = {
  "%f", "%.0f", "%.1f", "%.2f", "%.3f", "%.10f", "%#.0f", "%+.4f", "% .4f", "%12.4f|",
  "%-12.3f|", "%012.3f", "%e", "%.0e", "%.1e", "%.3e", "%.16e", "%#.0e", "%+E", "%-14.2e|",
  "%g", "%.1g", "%.3g", "%.10g", "%.17g", "%#g", "%#.3g", "%G", "%15.6g|", "%-+10.2g|",
};

/* %a for normal numbers (the digit before the point of a denormal is the
   library's choice). */
static const char *const kHexFormats[] = {"%a", "%A", "%.3a", "%.13a", "%20a|", "%+a"};

static const float kFloats[] = {
  0.0f, 1.0f, 0.1f, 1.0f / 3.0f, 16777217.0f, 3.4028235e38f, 1.17549435e-38f, 1.4e-45f,
  -2.5f, 0.15f, 123.456f, 1e10f, 7.0e-39f,
};

static int is_denormal(double d)
{
  return d != 0.0 && fabs(d) < 2.2250738585072014e-308;
}

static void print_value(const char *format, double d)
{
  printf(" ");
  printf(format, d);
}

static void doubles(void)
{
  size_t i, j;
  for (i = 0; i < sizeof kDoubles / sizeof kDoubles[0]; i++) {
    volatile double d = kDoubles[i];
    printf("double %zu:", i);
    for (j = 0; j < sizeof kFormats / sizeof kFormats[0]; j++)
      print_value(kFormats[j], d);
    if (!is_denormal(d))
      for (j = 0; j < sizeof kHexFormats / sizeof kHexFormats[0]; j++)
        print_value(kHexFormats[j], d);
    printf("\n");
  }
}

static void floats(void)
{
  size_t i;
  for (i = 0; i < sizeof kFloats / sizeof kFloats[0]; i++) {
    volatile float f = kFloats[i];
    float g = f * 3.0f, h = f / 7.0f;
    printf("float %zu: %.9g %.3e %f %g | /7 %.9g", i, f, f, f, f, h);
    if (!soft_library || fabs(f * 3.0) < 3.4e38)
      printf(" *3 %.9g", g);
    if (!is_denormal(f))
      printf(" %a", f);
    printf("\n");
  }
}

/* Infinities and NaNs: only NaNs whose sign bit is clear are printed. */
static void specials(void)
{
  volatile double zero = 0.0, big = 1e308;
  double inf = big * 10.0, nan = fabs(zero / zero);
  static const char *const formats[] = {"%f", "%e", "%g", "%a", "%F", "%E", "%G", "%8.3f|",
                                        "%-8g|", "%+f", "%08.2e"};
  size_t j;
  printf("specials:");
  for (j = 0; j < sizeof formats / sizeof formats[0]; j++) {
    print_value(formats[j], inf);
    print_value(formats[j], -inf);
    print_value(formats[j], nan);
  }
  printf("\n");
}

/* Sums and products computed here, so that the digits printed come from the
   floating-point unit rather than from the compiler. */
static void computed(void)
{
  volatile double tenth = 0.1, three = 3.0;
  double sum = 0.0, harmonic = 0.0, power = 1.0;
  int i;
  for (i = 0; i < 10; i++)
    sum += tenth;
  for (i = 1; i <= 1000; i++)
    harmonic += 1.0 / i;
  for (i = 0; i < 40; i++)
    power *= three;
  printf(soft_library ? "computed: %.17g %.17g %.17g %.15g %.6e %.3f\n"
                      : "computed: %.17g %.17g %.17g %.17g %e %.3f\n",
         sum, tenth + 0.2, harmonic, power, power * power * power * power, 1.0 / three);
}

/* Every double of the table printed with %.17g reads back as itself. */
static void round_trip(void)
{
  char text[64];
  size_t i;
  int bad = 0;
  for (i = 0; i < sizeof kDoubles / sizeof kDoubles[0]; i++) {
    double back;
    snprintf(text, sizeof text, "%.17g", kDoubles[i]);
    back = strtod(text, NULL);
    if (memcmp(&back, &kDoubles[i], sizeof back) != 0) {
      printf("round trip of %s gives %.17g\n", text, back);
      bad++;
    }
  }
  printf("round trip: %d of %zu differ; strtod %.17g %.17g %g\n", bad,
         sizeof kDoubles / sizeof kDoubles[0], strtod("0.1e1", NULL),
         strtod("2.4703282292062328e-324", NULL), strtod("-1e400", NULL));
}

int main(int argc, char **argv)
{
  soft_library = argc > 1 && strcmp(argv[1], "soft") == 0;
  doubles();
  floats();
  specials();
  computed();
  round_trip();
  return 0;
}
