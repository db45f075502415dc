/* Numerical kernels in double and in float: LU decomposition with partial
   pivoting and a solve, and an n-body integration.  Only +, -, *, / and sqrt
   are used, each correctly rounded by IEEE arithmetic, so the checksums
   printed at full precision are the same on every machine that evaluates
   float and double without excess precision.  With the argument "soft" the
   checksums are printed with fewer digits: the ColdFire soft-float routines
   of libgcc round some products wrongly in the last bit. */
#include <math.h>
#include <stdio.h>
#include <string.h>

/* Runs three small floating-point workloads and prints checksums of their results, so that runs
   can be compared by their text. Two macros each expand one algorithm into a double and a float
   function, so both precisions follow the same sequence of operations. lu and nbody draw their
   inputs from one generator, hand the double function and the float function the same problem, and
   reduce the arrays these update in place to weighted sums. They share the generator's state, so
   lu must run before nbody for the printed numbers to stay the same, while sums needs no random
   input. */
enum { N = 20, BODIES = 5, STEPS = 400 };

/* lu draws 420 numbers (20 rows of 20, each followed by its right-hand side) before nbody draws
   its 35. An extra, missing or reordered draw changes everything computed after it. */
static unsigned long seed = 12345;
static int soft_library;

/* A small linear congruential generator: the same matrices everywhere. */
static double next_random(void)
{
  /* Unsigned arithmetic wraps, and the mask keeps the low 31 bits, which are the same whether
     unsigned long has 32 or 64 bits. */
  seed = (seed * 1103515245ul + 12345ul) & 0x7ffffffful;
  /* Dropping 8 bits leaves 23, so the result is an exact multiple of 2^-23 in [-0.5, 0.5). The
     first call turns 12345 into 1406932606, shifts it to 5495830 and returns about 0.155. */
  return (double)(seed >> 8) / (double)(1ul << 23) - 0.5;
}

/* Column k takes the largest remaining magnitude as its pivot, and the strict comparison keeps the
   upper row on a tie. Whole rows are swapped, so multipliers already stored in L move with them.
   pivots[k] is the row exchanged with row k at that step, not a final permutation. Each swap flips
   the determinant's sign. Elimination is applied to b along the way, and back substitution runs
   from the last row up, so b[j] for j > i already holds the solution. The matrix must be
   nonsingular, because every pivot is a divisor. */
#define DEFINE_LU(name, real)                                                 \
  /* Factors a in place (L below the diagonal, U on and above), solves for   \
     b, and returns the determinant. */                                       \
  static real name(real a[N][N], real b[N], int pivots[N])                    \
  {                                                                           \
    real det = 1;                                                             \
    int i, j, k;                                                              \
    for (k = 0; k < N; k++) {                                                 \
      int p = k;                                                              \
      for (i = k + 1; i < N; i++)                                             \
        if ((a[i][k] < 0 ? -a[i][k] : a[i][k]) > (a[p][k] < 0 ? -a[p][k] : a[p][k])) \
          p = i;                                                              \
      pivots[k] = p;                                                          \
      if (p != k) {                                                           \
        for (j = 0; j < N; j++) {                                             \
          real t = a[k][j];                                                   \
          a[k][j] = a[p][j];                                                  \
          a[p][j] = t;                                                        \
        }                                                                     \
        real t = b[k];                                                        \
        b[k] = b[p];                                                          \
        b[p] = t;                                                             \
        det = -det;                                                           \
      }                                                                       \
      det *= a[k][k];                                                         \
      for (i = k + 1; i < N; i++) {                                           \
        real m = a[i][k] / a[k][k];                                           \
        a[i][k] = m;                                                          \
        for (j = k + 1; j < N; j++)                                           \
          a[i][j] -= m * a[k][j];                                             \
        b[i] -= m * b[k];                                                     \
      }                                                                       \
    }                                                                         \
    for (i = N - 1; i >= 0; i--) {                                            \
      real s = b[i];                                                          \
      for (j = i + 1; j < N; j++)                                             \
        s -= a[i][j] * b[j];                                                  \
      b[i] = s / a[i][i];                                                     \
    }                                                                         \
    return det;                                                               \
  }

DEFINE_LU(lu_solve_double, double)
DEFINE_LU(lu_solve_float, float)

static void lu(void)
{
  static double ad[N][N], bd[N], ref[N][N];
  static float af[N][N], bf[N];
  int pivots[N], pivots_f[N], i, j, same_pivots = 1;
  double residual = 0, sum = 0, det;
  float sumf = 0, detf;
  for (i = 0; i < N; i++) {
    for (j = 0; j < N; j++) {
      /* The diagonal lies in [1.5, 2.5) and the other entries in [-0.5, 0.5), so step 0 never
         swaps. Later steps still can, as elimination changes the entries. ref keeps the matrix
         that the solve overwrites in ad. */
      ref[i][j] = ad[i][j] = next_random() + (i == j ? 2.0 : 0.0);
      af[i][j] = (float)ad[i][j];
    }
    bd[i] = next_random();
    bf[i] = (float)bd[i];
  }
  /* The solve replaces bd with the solution, so the right-hand side has to be copied before it. */
  double rhs[N];
  for (i = 0; i < N; i++)
    rhs[i] = bd[i];
  det = lu_solve_double(ad, bd, pivots);
  detf = lu_solve_float(af, bf, pivots_f);
  for (i = 0; i < N; i++) {
    /* Starting from -rhs[i], the loop below leaves r as row i of A*x - b. */
    double r = -rhs[i];
    for (j = 0; j < N; j++)
      r += ref[i][j] * bd[j];
    residual += r * r;
    /* Weighting by position makes the sum sensitive to solution entries that trade places. */
    sum += bd[i] * (i + 1);
    sumf += bf[i] * (float)(i + 1);
    same_pivots &= pivots[i] == pivots_f[i];
  }
  printf(soft_library ? "lu double: det=%.12g checksum=%.12g x0=%.12g residual %s\n"
                      : "lu double: det=%.17g checksum=%.17g x0=%.17g residual %s\n",
         det, sum, bd[0], sqrt(residual) < 1e-12 ? "small" : "LARGE");
  printf(soft_library ? "lu float: det=%.5g checksum=%.5g x0=%.5g pivots %s\n"
                      : "lu float: det=%.9g checksum=%.9g x0=%.9g pivots %s\n",
         (double)detf, (double)sumf, (double)bf[0], same_pivots ? "same" : "differ");
}

/* Velocities are updated over all pairs first and positions only afterwards, so every force in a
   step sees the same positions. Each pair is visited once and gets opposite impulses. Starting d2
   at 0.01 keeps the divisor above zero even if two bodies coincide, and the energy uses the same
   softened distance. The root parameter and the casts on literals keep the float version from
   computing in double. */
#define DEFINE_NBODY(name, real, root)                                        \
  /* Integrates BODIES bodies with unit gravity by leapfrog and returns the  \
     total energy at the end; pos and vel are updated. */                     \
  static real name(real pos[BODIES][3], real vel[BODIES][3], const real mass[BODIES]) \
  {                                                                           \
    real dt = (real)0.01, energy = 0;                                         \
    int step, i, j, k;                                                        \
    for (step = 0; step < STEPS; step++) {                                    \
      for (i = 0; i < BODIES; i++)                                            \
        for (j = i + 1; j < BODIES; j++) {                                    \
          real d[3], d2 = (real)0.01, f;                                      \
          for (k = 0; k < 3; k++) {                                           \
            d[k] = pos[i][k] - pos[j][k];                                     \
            d2 += d[k] * d[k];                                                \
          }                                                                   \
          f = dt / (d2 * root(d2));                                           \
          for (k = 0; k < 3; k++) {                                           \
            vel[i][k] -= d[k] * mass[j] * f;                                  \
            vel[j][k] += d[k] * mass[i] * f;                                  \
          }                                                                   \
        }                                                                     \
      for (i = 0; i < BODIES; i++)                                            \
        for (k = 0; k < 3; k++)                                               \
          pos[i][k] += dt * vel[i][k];                                        \
    }                                                                         \
    for (i = 0; i < BODIES; i++) {                                            \
      energy += (real)0.5 * mass[i] *                                         \
                (vel[i][0] * vel[i][0] + vel[i][1] * vel[i][1] + vel[i][2] * vel[i][2]); \
      for (j = i + 1; j < BODIES; j++) {                                      \
        real d2 = (real)0.01;                                                 \
        for (k = 0; k < 3; k++)                                               \
          d2 += (pos[i][k] - pos[j][k]) * (pos[i][k] - pos[j][k]);            \
        energy -= mass[i] * mass[j] / root(d2);                               \
      }                                                                       \
    }                                                                         \
    return energy;                                                            \
  }

DEFINE_NBODY(nbody_double, double, sqrt)
DEFINE_NBODY(nbody_float, float, sqrtf)

static void nbody(void)
{
  double pos[BODIES][3], vel[BODIES][3], mass[BODIES], e, check = 0;
  float posf[BODIES][3], velf[BODIES][3], massf[BODIES], ef, checkf = 0;
  int i, k;
  for (i = 0; i < BODIES; i++) {
    /* Masses fall in [0.5, 1.5), so none is zero or negative. */
    mass[i] = 1.0 + next_random();
    massf[i] = (float)mass[i];
    for (k = 0; k < 3; k++) {
      pos[i][k] = 4.0 * next_random();
      vel[i][k] = 0.2 * next_random();
      /* Masses and positions fit a float exactly; only the velocities, scaled by 0.2, can be
         rounded here. */
      posf[i][k] = (float)pos[i][k];
      velf[i][k] = (float)vel[i][k];
    }
  }
  e = nbody_double(pos, vel, mass);
  ef = nbody_float(posf, velf, massf);
  for (i = 0; i < BODIES; i++)
    for (k = 0; k < 3; k++) {
      check += pos[i][k] * (k + 1) + vel[i][k];
      checkf += posf[i][k] * (float)(k + 1) + velf[i][k];
    }
  printf(soft_library ? "nbody double: energy=%.12g checksum=%.12g\n"
                      : "nbody double: energy=%.17g checksum=%.17g\n", e, check);
  printf(soft_library ? "nbody float: energy=%.5g checksum=%.5g\n"
                      : "nbody float: energy=%.9g checksum=%.9g\n", (double)ef, (double)checkf);
}

/* A dot product that accumulates in float and in double, and Kahan sums. */
static void sums(void)
{
  float f = 0, c = 0;
  double d = 0;
  int i;
  for (i = 1; i <= 20000; i++) {
    /* c is what the previous addition added in excess, so it is taken off the next term. */
    float term = 1.0f / (float)i, y = term - c, t = f + y;
    /* Algebraically this is zero; in floating point it is the rounding error of f + y. It must be
       computed before f is overwritten, and a compiler allowed to reassociate would remove it. */
    c = (t - f) - y;
    f = t;
    /* The sum approaches pi^2/6, about 1.644934; stopping at 20000 leaves it short by about
       0.00005. */
    d += 1.0 / ((double)i * i);
  }
  printf(soft_library ? "sums: kahan float=%.6g basel=%.13g\n" : "sums: kahan float=%.9g basel=%.17g\n",
         (double)f, d);
}

int main(int argc, char **argv)
{
  /* Set before the kernels run, since each one picks its print formats by it. */
  soft_library = argc > 1 && strcmp(argv[1], "soft") == 0;
  lu();
  nbody();
  sums();
  return 0;
}
