/* Loops over arrays of doubles whose bodies each fit one translated block:
   a dot product, a scaled update in place, a row-times-matrix product,
   products that go subnormal on some passes (their arithmetic takes a slow
   way out of the inline code and back), and an n-body force loop of some
   sixty instructions.  With the argument "soft" the checksums are printed
   with fewer digits: libgcc's ColdFire soft-float routines round some
   products wrongly in the last bit. */
#include <math.h>
#include <stdio.h>
#include <string.h>

enum { N = 64, BODIES = 6, ROUNDS = 30 };

static double a[N], b[N], c[N], m[N][N];
static int soft_library;

static void show(const char *name, double value)
{
  printf(soft_library ? "%s %.9g\n" : "%s %.17g\n", name, value);
}

static void fill(void)
{
  unsigned long seed = 2718281;
  for (int i = 0; i < N; i++) {
    seed = (seed * 1103515245ul + 12345ul) & 0x7ffffffful;
    a[i] = (double)(seed >> 8) / 8388608.0 - 0.5;
    seed = (seed * 1103515245ul + 12345ul) & 0x7ffffffful;
    b[i] = (double)(seed >> 9) / 4194304.0 + 0.25;
    for (int j = 0; j < N; j++)
      m[i][j] = (double)((i * 7 + j * 13) % 17) / 16.0 - 0.5;
  }
}

static double __attribute__((noinline)) dot(const double *x, const double *y, int n)
{
  double s = 0;
  for (int i = 0; i < n; i++)
    s += x[i] * y[i];
  return s;
}

static void __attribute__((noinline)) scale_add(double *x, const double *y, double k, int n)
{
  for (int i = 0; i < n; i++)
    x[i] = x[i] * k + y[i];
}

static void __attribute__((noinline)) row_times(double *out, const double *row, int n)
{
  for (int j = 0; j < n; j++) {
    double s = 0;
    for (int k = 0; k < n; k++)
      s += row[k] * m[k][j];
    out[j] = s;
  }
}

/* Every fourth element is tiny: its products are subnormal. */
static double __attribute__((noinline)) tiny_products(double *x, int n)
{
  double s = 0;
  for (int i = 0; i < n; i++) {
    double t = x[i] * 1e-300 * 1e-10;
    x[i] = t * 1e300 * 1e10;
    s += t;
  }
  return s * 1e300;
}

struct body {
  double x, y, z, vx, vy, vz, mass;
};

static struct body bodies[BODIES];

static void __attribute__((noinline)) advance(struct body *p, int n, double dt)
{
  for (int i = 0; i < n; i++) {
    struct body *bi = &p[i];
    for (struct body *bj = bi + 1; bj != p + n; bj++) {
      double dx = bi->x - bj->x, dy = bi->y - bj->y, dz = bi->z - bj->z;
      double d2 = dx * dx + dy * dy + dz * dz;
      if (d2 < 0)
        continue;
      double d = sqrt(d2);
      double mag = dt / (d2 * d);
      bi->vx -= dx * bj->mass * mag;
      bi->vy -= dy * bj->mass * mag;
      bi->vz -= dz * bj->mass * mag;
      bj->vx += dx * bi->mass * mag;
      bj->vy += dy * bi->mass * mag;
      bj->vz += dz * bi->mass * mag;
    }
  }
  for (int i = 0; i < n; i++) {
    p[i].x += dt * p[i].vx;
    p[i].y += dt * p[i].vy;
    p[i].z += dt * p[i].vz;
  }
}

int main(int argc, char **argv)
{
  soft_library = argc > 1 && strcmp(argv[1], "soft") == 0;
  fill();
  double total = 0;
  for (int r = 0; r < ROUNDS; r++) {
    total += dot(a, b, N - r);
    scale_add(a, b, 0.5 + r / 64.0, N);
    row_times(c, a, N);
    total += dot(c, b, N);
    for (int i = 3; i < N; i += 4)
      a[i] = c[i] * 1e-20;
    total += tiny_products(a, N);
  }
  show("dot", total);
  show("a0", a[0]);
  show("c7", c[7]);
  for (int i = 0; i < BODIES; i++)
    bodies[i] = (struct body){a[i], b[i], c[i], a[i + 8] * 0.01, b[i + 8] * 0.01, c[i + 8] * 0.01, b[i + 16]};
  for (int s = 0; s < 200; s++)
    advance(bodies, BODIES, 0.01);
  double e = 0;
  for (int i = 0; i < BODIES; i++)
    e += bodies[i].x + bodies[i].vy * 3 + bodies[i].z * 5;
  show("bodies", e);
  return 0;
}
