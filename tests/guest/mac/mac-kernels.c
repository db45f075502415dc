/* Multiply-accumulate kernels on the EMAC unit: an integer dot product, a
   fractional filter, saturation, MSAC, unsigned products, the accumulator
   extension words and a circular buffer read by MAC with load through the
   address mask.  Each result is printed beside the same value computed with
   plain integer code. */
#include "zorv-guest.h"

#define MACSR_SU 0x40
#define MACSR_FI 0x20
#define MACSR_OMC 0x80
#define MACSR_RT 0x10

static void set_macsr(unsigned long value)
{
  __asm__ volatile("move.l %0,%%macsr" : : "d"(value));
}

static unsigned long get_macsr(void)
{
  unsigned long v;
  __asm__ volatile("move.l %%macsr,%0" : "=d"(v));
  return v;
}

static void clear_acc0(void)
{
  __asm__ volatile("move.l %0,%%acc0" : : "d"(0L));
}

static long read_acc0(void)
{
  long v;
  __asm__ volatile("move.l %%acc0,%0" : "=d"(v));
  return v;
}

static void mac_l(long a, long b)
{
  __asm__ volatile("mac.l %0,%1,%%acc0" : : "d"(a), "d"(b));
}

static void msac_l(long a, long b)
{
  __asm__ volatile("msac.l %0,%1,%%acc0" : : "d"(a), "d"(b));
}

static void mac_w_lower(long a, long b)
{
  __asm__ volatile("mac.w %0l,%1l,%%acc0" : : "d"(a), "d"(b));
}

static void line(const char *name, long emac, long plain)
{
  zg_put_str(1, name);
  zg_put_char(1, ' ');
  zg_put_dec(1, emac);
  zg_put_str(1, emac == plain ? " ok\n" : " MISMATCH\n");
}

static void line_hex(const char *name, unsigned long emac, unsigned long plain)
{
  zg_put_str(1, name);
  zg_put_str(1, " 0x");
  zg_put_hex(1, emac, 8);
  zg_put_str(1, emac == plain ? " ok\n" : " MISMATCH\n");
}

static const short samples[8] = {1200, -3400, 5600, -7800, 9000, -1100, 2200, -3300};
static const short taps[8] = {16384, -8192, 4096, -2048, 1024, -512, 256, -128};

/* Sixteen longs in a 128-byte aligned block: clearing address bit 6 wraps a
   walk past the end back to the start. */
static long ring[16] __attribute__((aligned(128)));

int main(void)
{
  long plain = 0;
  int i;

  /* Signed integer dot product of long operands. */
  set_macsr(MACSR_SU);
  clear_acc0();
  for (i = 0; i < 8; i++) {
    mac_l(samples[i], taps[i] * 3L);
    plain += samples[i] * (taps[i] * 3L);
  }
  line("dot", read_acc0(), plain);

  /* MSAC takes the products away again, leaving zero (Z). */
  for (i = 0; i < 8; i++)
    msac_l(samples[i], taps[i] * 3L);
  line("msac", read_acc0(), 0);
  line_hex("macsr-zero", get_macsr() & 0xf, 0x4);

  /* Fractional Q15 filter: each product is a Q31 value. */
  set_macsr(MACSR_FI | MACSR_RT);
  clear_acc0();
  plain = 0;
  for (i = 0; i < 8; i++) {
    mac_w_lower(samples[i], taps[i]);
    plain += (long)samples[i] * taps[i] * 2;
  }
  line("fir", read_acc0(), plain);

  /* -0.5 * 0.5 in Q31. */
  clear_acc0();
  mac_l(-0x40000000L, 0x40000000L);
  line_hex("frac-product", (unsigned long)read_acc0(), 0xe0000000ul);

  /* Signed saturation: the sum overflows 32 bits and reads as the bound. */
  set_macsr(MACSR_SU | MACSR_OMC);
  clear_acc0();
  for (i = 0; i < 4; i++)
    mac_l(0x40000000L, 4);
  line_hex("saturated", (unsigned long)read_acc0(), 0x7ffffffful);
  clear_acc0();
  for (i = 0; i < 4; i++)
    mac_l(-0x40000000L, 4);
  line_hex("saturated-negative", (unsigned long)read_acc0(), 0x80000000ul);

  /* The extension word holds the bits above the low 32 (signed integers,
     no saturation): 3 * 2^31 is 0x1_8000_0000. */
  set_macsr(MACSR_SU);
  clear_acc0();
  mac_l(0x40000000L, 6);
  {
    unsigned long ext, low;
    __asm__ volatile("move.l %%accext01,%0" : "=d"(ext));
    __asm__ volatile("move.l %%acc0,%0" : "=d"(low));
    line_hex("extension", ext & 0xffff, 1);
    line_hex("low", low, 0x80000000ul);
    line_hex("macsr-ev", get_macsr() & 0xf, 0x1);
  }

  /* Unsigned word products. */
  set_macsr(0);
  clear_acc0();
  mac_w_lower(0xffffL, 0xffffL);
  line("unsigned", read_acc0(), 0xfffe0001L);

  /* MAC with load over a ring of 16 longs, twice around: the "&" form masks
     the address, so (a0)+ wraps; each step multiplies the value loaded the
     step before. */
  for (i = 0; i < 16; i++)
    ring[i] = i + 1;
  set_macsr(MACSR_SU);
  clear_acc0();
  {
    unsigned long mask = ~0x40ul;
    long *p = ring;
    long value = 0;
    long weight = 3;
    __asm__ volatile("move.l %0,%%mask" : : "d"(mask));
    for (i = 0; i < 32; i++)
      __asm__ volatile("mac.l %1,%2,(%0)+&,%1,%%acc0" : "+a"(p), "+d"(value) : "d"(weight));
    plain = 0;
    for (i = 0; i < 31; i++)
      plain += (ring[i % 16]) * 3;
    line("ring", read_acc0(), plain);
  }
  return 0;
}
