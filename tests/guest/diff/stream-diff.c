/* Random instruction streams, generated here from a seed and run one after
   the other: "stream-diff FIRST COUNT" runs the streams of seeds FIRST ..
   FIRST+COUNT-1 and prints one line each with the end state (integer
   registers, CCR, the MAC and FPU registers, a checksum of the memory the
   streams reach, how the stream ended) and, for a stream with a planned
   fault, the frame the handler saw. The same run under every translation
   mode must print the same lines.

   Kinds of stream: structured ones (every addressing mode, loops bounded by
   counters, forward branches, calls, switch tables, jumps through registers,
   divides by constants built in a register, wrapped addresses, stores over
   a word of their own block that has run followed by a fault in that block,
   EMAC and FPU code where the CPU has them), switch storms (many indexed-jump sites with
   many targets, run under a fast timer) and raw random words. About 40 % of
   the structured streams touch a page that is PROT_NONE; the handler makes it
   readable and the access runs again, and the stream is then run once more
   without the fault: both runs must end the same. In some runs an interval
   timer interrupts the stream at random points; its handler checks A5, which
   structured streams never touch, and toggles it through the ucontext; the
   end value of A5 must agree with the number of toggles. On 5475 it also
   clobbers FPU registers, which the return must restore (a signal frame
   holds no MAC state, so the handler leaves the MAC alone).

   "stream-diff FIRST COUNT list" prints each stream's code words instead. */
#include "../signals/sig.h"

#ifdef __mcffpu__
#define HAVE_FPU 1
#define ISA_B 1
#define ISA_APLUS 0
#else
#define HAVE_FPU 0
#define ISA_B 0
#define ISA_APLUS 1
#endif

enum { NR_setitimer = 104, NR_sigaltstack_ = 186, SIGALRM_ = 14, SIGTRAP__ = 5 };

#define ARENA 0x30000000ul
#define ARENA_SIZE 0x100000ul
#define WINDOW (ARENA + 0x40000ul)
#define WINDOW_SIZE 0x8000ul
#define STACK_TOP (WINDOW + WINDOW_SIZE - 64)
#define CODE 0x30200000ul
#define CODE_SIZE 0x80000ul
#define CODE_SLOT 0x20000ul
#define ALTSTACK 0x30400000ul
#define ALTSTACK_SIZE 0x10000ul
#define LOW_SIZE 0x2000ul
#define CANARY 0x5a1e0c75ul
#define TOGGLE 0x00ff0000ul

extern void run_stream(const unsigned long *in, void *code);
extern void load_units(const unsigned long *u);
extern char stream_exit[], stream_resume[];
extern unsigned long runner_sp;
extern unsigned long unit_out[26];

/* --- the generator's random numbers -------------------------------------- */
static unsigned long rs;
static unsigned long rnd(void)
{
  rs ^= rs << 13;
  rs ^= rs >> 17;
  rs ^= rs << 5;
  return rs;
}
static unsigned long below(unsigned long n) { return rnd() % n; }
static int chance(unsigned percent) { return below(100) < percent; }

/* --- code emission ---------------------------------------------------------- */
static unsigned short *cp, *code_start, *code_limit;
static void w(unsigned long v) { *cp++ = (unsigned short)v; }
static void l(unsigned long v) { w(v >> 16); w(v); }

/* D registers that hold live loop counters or constants: never written. */
static unsigned dlock;
static const int pointers[] = {0, 1, 2, 3, 4, 6};
static int ptr(void) { return pointers[below(6)]; }
static int wr_d(void)
{
  for (int tries = 0; tries < 16; tries++) {
    int r = below(8);
    if (!(dlock & (1u << r)))
      return r;
  }
  for (int r = 0; r < 8; r++)
    if (!(dlock & (1u << r)))
      return r;
  return 0; /* not reached: at most four are locked */
}
static int rd_d(void) { return below(8); }
/* A readable register as a 4-bit number (D0-D7, A0-A7), never A5. */
static int rd_any(void)
{
  int r = below(16);
  return r == 13 ? 7 : r;
}

enum {
  EA_DN = 1, EA_AN = 2, EA_IND = 4, EA_POST = 8, EA_PRE = 16, EA_D16 = 32, EA_IDX = 64,
  EA_ABSW = 128, EA_ABSL = 256, EA_PC16 = 512, EA_PCIDX = 1024, EA_IMM = 2048
};
#define EA_MEMW (EA_IND | EA_POST | EA_PRE | EA_D16 | EA_IDX | EA_ABSW | EA_ABSL)
#define EA_SRC (EA_DN | EA_MEMW | EA_PC16 | EA_PCIDX | EA_IMM)
#define EA_SIMPLE (EA_DN | EA_IND | EA_POST | EA_PRE | EA_D16)

struct ea {
  int mode, reg, n, kind;
  unsigned short x[2];
};

static int small_index(void)
{
  /* A locked counter is small already; any other register is cut down. */
  for (int r = 0; r < 8; r++)
    if ((dlock & (1u << r)) && chance(50))
      return r;
  int r = wr_d();
  w(0x0280 | r); /* andi.l #mask,Dr */
  l(chance(80) ? 0x7c : 0x3ff);
  return r;
}

static long disp16(void)
{
  if (chance(70))
    return (long)below(256) - 128;
  return (long)below(0x1000) - 0x800;
}

/* Picks one of the allowed modes; index preparations are emitted first. */
static void pick_ea(struct ea *e, unsigned allowed, int size)
{
  unsigned k;
  do
    k = 1u << below(12);
  while (!(allowed & k));
  e->kind = k;
  e->n = 0;
  switch (k) {
  case EA_DN: e->mode = 0, e->reg = rd_d(); break;
  case EA_AN: e->mode = 1, e->reg = rd_any() & 7; if (e->reg == 5) e->reg = 7; break;
  case EA_IND: e->mode = 2, e->reg = ptr(); break;
  case EA_POST: e->mode = 3, e->reg = ptr(); break;
  case EA_PRE: e->mode = 4, e->reg = ptr(); break;
  case EA_D16: e->mode = 5, e->reg = ptr(); e->x[e->n++] = disp16(); break;
  case EA_IDX: {
    int x = small_index();
    e->mode = 6, e->reg = ptr();
    e->x[e->n++] = (x << 12) | 0x0800 | (below(3) << 9) | ((below(128) - 64) & 0xff);
    break;
  }
  case EA_ABSW: e->mode = 7, e->reg = 0; e->x[e->n++] = below(LOW_SIZE - 8); break;
  case EA_ABSL:
    e->mode = 7, e->reg = 1;
    e->x[e->n++] = (WINDOW + below(0x5000)) >> 16;
    e->x[e->n++] = WINDOW + below(0x5000);
    break;
  case EA_PC16: e->mode = 7, e->reg = 2; e->x[e->n++] = disp16(); break;
  case EA_PCIDX: {
    int x = small_index();
    e->mode = 7, e->reg = 3;
    e->x[e->n++] = (x << 12) | 0x0800 | (below(3) << 9) | (below(256) & 0xff);
    break;
  }
  default: { /* EA_IMM */
    unsigned long v = rnd();
    if (chance(30))
      v = below(64);
    e->mode = 7, e->reg = 4;
    if (size == 4)
      e->x[e->n++] = v >> 16;
    e->x[e->n++] = size == 1 ? (v & 0xff) : v;
    break;
  }
  }
}
static unsigned ea_bits(const struct ea *e) { return (e->mode << 3) | e->reg; }
static void ea_ext(const struct ea *e)
{
  for (int i = 0; i < e->n; i++)
    w(e->x[i]);
}
static void op_ea(unsigned op, const struct ea *e)
{
  w(op | ea_bits(e));
  ea_ext(e);
}

/* --- instructions ----------------------------------------------------------- */
static const int size_of[3] = {1, 2, 4};

static void g_move(void)
{
  static const unsigned code[3] = {1, 3, 2};
  int s = below(3);
  struct ea src, dst;
  pick_ea(&src, EA_SRC | (s ? EA_AN : 0), size_of[s]);
  unsigned dst_modes;
  if (src.kind & (EA_DN | EA_AN | EA_IND | EA_POST | EA_PRE))
    dst_modes = EA_MEMW;
  else if (src.kind & (EA_D16 | EA_PC16))
    dst_modes = EA_IND | EA_POST | EA_PRE | EA_D16;
  else
    dst_modes = EA_IND | EA_POST | EA_PRE;
  if (chance(45)) {
    dst.mode = 0, dst.reg = wr_d(), dst.n = 0;
  } else {
    pick_ea(&dst, dst_modes, size_of[s]);
  }
  w((code[s] << 12) | (dst.reg << 9) | (dst.mode << 6) | ea_bits(&src));
  ea_ext(&src);
  ea_ext(&dst);
}

static void g_alu(void)
{
  static const unsigned base[4] = {0x8000, 0x9000, 0xC000, 0xD000}; /* or sub and add */
  int op = below(4);
  struct ea e;
  if (chance(60)) {
    pick_ea(&e, EA_SRC | ((op & 1) ? EA_AN : 0), 4);
    op_ea(base[op] | (wr_d() << 9) | 0x80, &e);
  } else {
    int d = rd_d();
    pick_ea(&e, EA_MEMW, 4);
    op_ea(base[op] | (d << 9) | 0x180, &e);
  }
}

static void g_eor_cmp(void)
{
  struct ea e;
  switch (below(4)) {
  case 0: {
    int d = rd_d();
    if (chance(50)) {
      w(0xB180 | (d << 9) | wr_d());
    } else {
      pick_ea(&e, EA_MEMW, 4);
      op_ea(0xB180 | (d << 9), &e);
    }
    break;
  }
  case 1:
    pick_ea(&e, EA_SRC | EA_AN, 4);
    op_ea(0xB080 | (rd_d() << 9), &e);
    break;
  case 2:
    pick_ea(&e, EA_SRC | EA_AN, 4);
    op_ea(0xB1C0 | (ptr() << 9), &e);
    break;
  default:
    if (ISA_B) {
      int s = below(3);
      pick_ea(&e, EA_SRC | (s ? EA_AN : 0), size_of[s]);
      if (s == 2)
        op_ea(0xB0C0 | (ptr() << 9), &e); /* cmpa.w */
      else
        op_ea(0xB000 | (s << 6) | (rd_d() << 9), &e);
    } else {
      w(0xB080 | (rd_d() << 9) | rd_d());
    }
  }
}

static void g_imm(void)
{
  static const unsigned op[6] = {0x0080, 0x0280, 0x0480, 0x0680, 0x0A80, 0x0C80};
  int k = below(6);
  unsigned long v = chance(50) ? rnd() : (chance(50) ? below(0x100) : 0x80000000ul | below(8));
  if (k == 5 && ISA_B && chance(50)) {
    int s = below(2);
    w(0x0C00 | (s << 6) | rd_d());
    w(s ? v : (v & 0xff));
    return;
  }
  w(op[k] | (k == 5 ? rd_d() : wr_d()));
  l(v);
}

static void g_quick(void)
{
  struct ea e;
  unsigned q = below(8) << 9;
  unsigned sub = chance(50) ? 0x100 : 0;
  int r = below(10);
  if (r < 4)
    w(0x5080 | sub | q | wr_d());
  else if (r < 6)
    w(0x5088 | sub | q | ptr());
  else {
    pick_ea(&e, EA_MEMW, 4);
    op_ea(0x5080 | sub | q, &e);
  }
}

static void g_unary(void)
{
  struct ea e;
  int d = wr_d();
  switch (below(9)) {
  case 0: w(0x4480 | d); break; /* neg */
  case 1: w(0x4080 | d); break; /* negx */
  case 2: w(0x4680 | d); break; /* not */
  case 3: w(0x4880 | d); break; /* ext.w */
  case 4: w(0x48C0 | d); break; /* ext.l */
  case 5: w(0x49C0 | d); break; /* extb.l */
  case 6: w(0x4840 | d); break; /* swap */
  case 7: w(0x7000 | (d << 9) | below(256)); break; /* moveq */
  default:
    if (chance(50)) {
      int s = below(3);
      if (chance(50)) {
        w(0x4200 | (s << 6) | d);
      } else {
        pick_ea(&e, EA_MEMW, size_of[s]);
        op_ea(0x4200 | (s << 6), &e);
      }
    } else {
      int s = below(3);
      pick_ea(&e, EA_DN | EA_MEMW | EA_PC16 | EA_PCIDX, size_of[s]);
      op_ea(0x4A00 | (s << 6), &e);
    }
  }
}

static void g_isa_extra(void)
{
  struct ea e;
  int d = wr_d();
  if (ISA_B) {
    switch (below(4)) {
    case 0:
      pick_ea(&e, EA_DN | EA_MEMW, 4);
      if (e.mode == 0)
        e.reg = d;
      op_ea(0xA140 | (below(8) << 9), &e); /* mov3q */
      break;
    case 1:
      pick_ea(&e, EA_SRC, 2);
      op_ea(0x7100 | (d << 9) | (below(4) << 6), &e); /* mvs / mvz */
      break;
    case 2: w(0x4C80 | d); break; /* sats */
    default:
      pick_ea(&e, EA_IND | EA_POST | EA_PRE | EA_D16 | EA_IDX | EA_ABSL, 1);
      op_ea(0x4AC0, &e); /* tas */
    }
  } else {
    static const unsigned op[3] = {0x00C0, 0x02C0, 0x04C0}; /* bitrev byterev ff1 */
    w(op[below(3)] | d);
  }
}

static void g_mul(void)
{
  struct ea e;
  if (chance(50)) {
    pick_ea(&e, EA_SRC, 2);
    op_ea((chance(50) ? 0xC0C0 : 0xC1C0) | (wr_d() << 9), &e);
  } else {
    pick_ea(&e, EA_SIMPLE, 4);
    w(0x4C00 | ea_bits(&e));
    w((wr_d() << 12) | (chance(50) ? 0x0800 : 0));
    ea_ext(&e);
  }
}

/* A divisor built in a register by move.l and ori.l, nonzero in its low
   word, then a divide of a random kind by it. */
static void g_divconst(void)
{
  int k = wr_d();
  unsigned long v = chance(50) ? below(1000) : rnd();
  w(0x203C | (k << 9)); /* move.l #v,Dk */
  l(v);
  w(0x0080 | k); /* ori.l #bits,Dk */
  l((chance(50) ? 0x80000001ul : 1ul) | (chance(30) ? rnd() & 0xff0 : 0));
  int q = wr_d();
  if (q == k)
    return;
  switch (below(4)) {
  case 0: w(0x80C0 | (q << 9) | k); break; /* divu.w */
  case 1: w(0x81C0 | (q << 9) | k); break; /* divs.w */
  default: {
    int r = chance(50) ? q : wr_d();
    if (r == k)
      r = q;
    w(0x4C40 | k);
    w((q << 12) | (chance(50) ? 0x0800 : 0) | r); /* divu.l/divs.l/remu.l/rems.l */
  }
  }
}

static void g_divmem(void)
{
  /* Divides by an immediate or memory word: memory may hold zero. */
  struct ea e;
  if (chance(70)) {
    w((chance(50) ? 0x80FC : 0x81FC) | (wr_d() << 9));
    w(1 + below(0xfffe));
  } else {
    pick_ea(&e, EA_SIMPLE & ~EA_DN, 4);
    w(0x4C40 | ea_bits(&e));
    int q = wr_d();
    w((q << 12) | (chance(50) ? 0x0800 : 0) | (chance(50) ? q : wr_d()));
    ea_ext(&e);
  }
}

static void g_shift(void)
{
  static const unsigned op[4] = {0xE180, 0xE080, 0xE188, 0xE088}; /* asl asr lsl lsr */
  unsigned o = op[below(4)];
  if (chance(50))
    w(o | (below(8) << 9) | wr_d());
  else
    w(o | 0x20 | (rd_d() << 9) | wr_d());
}

static void g_bit(void)
{
  struct ea e;
  unsigned kind = below(4) << 6;
  if (chance(50)) {
    int d = rd_d();
    pick_ea(&e, kind ? (EA_DN | EA_MEMW) : (EA_DN | EA_MEMW | EA_PC16 | EA_PCIDX), 1);
    if (e.mode == 0 && kind)
      e.reg = wr_d();
    op_ea(0x0100 | (d << 9) | kind, &e);
  } else {
    pick_ea(&e, EA_SIMPLE, 1);
    if (e.mode == 0 && kind)
      e.reg = wr_d();
    w(0x0800 | kind | ea_bits(&e));
    w(below(64));
    ea_ext(&e);
  }
}

static void g_ccr(void)
{
  switch (below(4)) {
  case 0: w(0x50C0 | (below(16) << 8) | wr_d()); break; /* scc */
  case 1: w(0x42C0 | wr_d()); break; /* move ccr,Dn */
  case 2:
    if (chance(50)) {
      w(0x44C0 | rd_d());
    } else {
      w(0x44FC);
      w(below(32));
    }
    break;
  default: {
    int k = below(4);
    if (k == 0) w(0x51FC);
    else if (k == 1) w(0x51FA), w(rnd());
    else if (k == 2) w(0x51FB), l(rnd());
    else w(0x4E71);
  }
  }
}

static void g_addr(void)
{
  struct ea e;
  int a = ptr();
  switch (below(6)) {
  case 0:
    w(0x41E8 | (a << 9) | ptr()); /* lea (d16,An),Aa */
    w(below(0x200) - 0x100);
    break;
  case 1: {
    int x = small_index();
    w(0x41F0 | (a << 9) | ptr()); /* lea (d8,An,Xi),Aa */
    w((x << 12) | 0x0800 | (below(3) << 9) | ((below(128) - 64) & 0xff));
    break;
  }
  case 2:
    w(0xD1FC | (a << 9)); /* adda.l #imm */
    l(below(0x100) - 0x80);
    break;
  case 3:
    w(0x2048 | (a << 9) | ptr()); /* movea.l Am,Aa */
    break;
  case 4:
    pick_ea(&e, EA_IND | EA_D16 | EA_IDX | EA_ABSW | EA_ABSL, 4);
    op_ea(0x4840, &e); /* pea, then pop it */
    w(0x201F | (wr_d() << 9));
    break;
  default: {
    unsigned mask = rnd() & ~0xA000u;
    int a2 = ptr();
    unsigned d16 = below(0x40) * 4;
    w(0x48E8 | a2); /* movem.l regs,(d16,An) */
    w(mask ? mask : 1);
    w(d16);
    unsigned load = rnd() & 0xff & ~dlock;
    if (load) {
      w(0x4CE8 | a2);
      w(load);
      w(below(0x40) * 4);
    }
  }
  }
}

static void g_link(void)
{
  int a = ptr();
  w(0x4E50 | a);
  w(-8 - below(4) * 4);
  w(0x2140 | (a << 9) | rd_d()); /* move.l Dn,(-4,An) */
  w(-4);
  w(0x2028 | (wr_d() << 9) | a); /* move.l (-4,An),Dn */
  w(-4);
  w(0x4E58 | a);
}

/* The shift of a MAC product: none, left or right (2 is reserved). */
static unsigned mac_scale(void)
{
  static const unsigned sf[3] = {0, 1, 3};
  return sf[below(3)];
}

static void g_mac(void)
{
  struct ea e;
  int acc = below(4);
  switch (below(9)) {
  case 0:
  case 1:
  case 2: {
    int rx = rd_any(), ry = rd_any();
    w(0xA000 | ((rx & 7) << 9) | ((acc & 1) << 7) | ((rx & 8) << 3) | ry);
    w((below(2) << 11) | (mac_scale() << 9) | (below(2) << 8) | (below(4) << 6) | ((acc & 2) << 3));
    break;
  }
  case 3: {
    int rx = rd_any(), ry = rd_any(), rw = wr_d();
    pick_ea(&e, EA_IND | EA_POST | EA_PRE | EA_D16, 4);
    w(0xA000 | (rw << 9) | ((acc & 1) << 7) | ea_bits(&e));
    w((rx << 12) | (below(2) << 11) | (mac_scale() << 9) | (below(2) << 8) | (below(4) << 6) |
      (chance(30) << 5) | ((acc & 2) << 3) | ry);
    ea_ext(&e);
    break;
  }
  case 4: {
    int k = below(5);
    static const unsigned from[5] = {0xA180, 0xA1C0, 0xA980, 0xAB80, 0xAD80};
    unsigned o = from[k] | wr_d();
    if (k < 2)
      o |= acc << 9;
    else if (k == 3 && chance(50))
      o |= 0x0400; /* accext23 */
    w(o);
    break;
  }
  case 5: w(0xA9C0); break; /* macsr to ccr */
  case 6: {
    /* to an accumulator, an extension or the mask, from Dn or #imm */
    static const unsigned to[3] = {0xA100, 0xAB00, 0xAD00};
    int k = below(3);
    unsigned o = to[k] | (k == 0 ? acc << 9 : (k == 1 && chance(50) ? 0x0400 : 0));
    if (chance(50)) {
      w(o | rd_d());
    } else {
      w(o | 0x3C);
      l(rnd());
    }
    break;
  }
  case 7: w(0xA110 | (acc << 9) | below(4)); break; /* acc to acc */
  default:
    w(0xA93C); /* macsr */
    l(rnd() & 0xff0);
  }
}

#if HAVE_FPU
static void g_fpu(void)
{
  static const unsigned ops[] = {0x00, 0x01, 0x03, 0x04, 0x18, 0x1A, 0x20, 0x22, 0x23, 0x28,
                                 0x38, 0x3A, 0x40, 0x41, 0x44, 0x45, 0x58, 0x5A, 0x5C, 0x5E,
                                 0x60, 0x62, 0x63, 0x64, 0x66, 0x67, 0x68, 0x6C};
  static const unsigned fmt_size[7] = {4, 4, 0, 0, 2, 8, 1};
  static const unsigned fmts[5] = {0, 1, 4, 5, 6};
  struct ea e;
  unsigned op = ops[below(sizeof ops / sizeof ops[0])];
  int dst = below(8);
  switch (below(6)) {
  case 0:
  case 1:
    w(0xF200);
    w((below(8) << 10) | (dst << 7) | op);
    break;
  case 2: {
    unsigned f = fmts[below(5)];
    pick_ea(&e, (f == 5 ? 0 : EA_DN) | EA_IND | EA_POST | EA_PRE | EA_D16 | EA_PC16,
            fmt_size[f]);
    w(0xF200 | ea_bits(&e));
    w(0x4000 | (f << 10) | (dst << 7) | op);
    ea_ext(&e);
    break;
  }
  case 3: {
    unsigned f = fmts[below(5)];
    if (f == 5)
      pick_ea(&e, EA_IND | EA_POST | EA_PRE | EA_D16, 8);
    else if (chance(50))
      e.mode = 0, e.reg = wr_d(), e.n = 0;
    else
      pick_ea(&e, EA_IND | EA_POST | EA_PRE | EA_D16, fmt_size[f]);
    w(0xF200 | ea_bits(&e));
    w(0x6000 | (f << 10) | (dst << 7));
    ea_ext(&e);
    break;
  }
  case 4:
    if (chance(50)) {
      w(0xF200 | wr_d()); /* fmove.l fpsr/fpcr,Dn */
      w(chance(50) ? 0xA800 : 0xB000);
    } else {
      w(0xF23C); /* fmove.l #imm,fpcr: rounding mode and precision only */
      w(0x9000);
      l(rnd() & 0xf0);
    }
    break;
  default: {
    unsigned m = below(256) | 1;
    int a = ptr();
    w(0xF228 | a); /* fmovem.d to (d16,An) and back */
    w(0xF000 | m);
    w(below(0x40) * 8);
    if (chance(50)) {
      w(0xF228 | a);
      w(0xD000 | (below(256) | 1));
      w(below(0x40) * 8);
    }
  }
  }
}
#endif

typedef void (*gen_fn)(void);
static const gen_fn simple_gens[] = {
  g_move, g_move, g_move, g_alu, g_alu, g_eor_cmp, g_imm, g_quick, g_unary, g_unary,
  g_isa_extra, g_mul, g_divconst, g_divmem, g_shift, g_bit, g_ccr, g_ccr, g_addr, g_link,
  g_mac, g_mac,
#if HAVE_FPU
  g_fpu, g_fpu, g_fpu,
#endif
};

/* --- structure ---------------------------------------------------------------- */
static int depth;
static void body(int n);

static void simple(void) { simple_gens[below(sizeof simple_gens / sizeof simple_gens[0])](); }

/* A branch back over a body that decrements a locked counter. */
static void loop(void)
{
  int c = wr_d();
  unsigned old = dlock;
  w(0x7000 | (c << 9) | (1 + below(chance(20) ? 40 : 4))); /* moveq #n,Dc */
  dlock |= 1u << c;
  unsigned short *top = cp;
  if (chance(40)) {
    /* One block that loops to its own start, often with a divide by a
       constant built inside it. */
    int n = 1 + below(5), at = chance(60) ? (int)below(n + 1) : -1;
    for (int i = 0; i <= n; i++) {
      if (i == at)
        g_divconst();
      else if (i < n)
        simple();
    }
  } else {
    depth++;
    body(1 + below(6));
    depth--;
  }
  w(0x5380 | c); /* subq.l #1,Dc */
  long d = (char *)top - (char *)(cp + 1);
  if (d >= -128 && chance(50)) {
    w(0x6600 | (d & 0xff));
  } else if (ISA_B || ISA_APLUS ? chance(20) : 0) {
    w(0x66FF);
    l(d);
  } else {
    w(0x6600);
    w(d);
  }
  dlock = old;
}

/* A conditional or plain branch forward over a body. */
static void skip(void)
{
  unsigned cond = below(16) << 8;
  unsigned short *at = cp;
  cp += 1;
  unsigned short *start = cp;
  depth++;
  body(1 + below(3));
  depth--;
  long len = (char *)cp - (char *)start;
  if (len < 126 && chance(60)) {
    *at = 0x6000 | cond | len;
    return;
  }
  int words = chance(30) ? 2 : 1;
  long n = cp - start;
  for (long i = n - 1; i >= 0; i--)
    start[i + words] = start[i];
  cp += words;
  if (words == 1) {
    at[0] = 0x6000 | cond;
    at[1] = len + 2;
  } else {
    at[0] = 0x60FF | cond;
    at[1] = (len + 4) >> 16;
    at[2] = len + 4;
  }
}

/* A subroutine after a branch over it, called with bsr or jsr. */
static void call(void)
{
  unsigned short *bra = cp;
  cp += 2;
  unsigned short *sub = cp;
  depth++;
  body(1 + below(4));
  depth--;
  w(0x4E75);
  bra[0] = 0x6000;
  bra[1] = (char *)cp - (char *)(bra + 1);
  int n = 1 + below(2);
  for (int i = 0; i < n; i++) {
    long d = (char *)sub - (char *)(cp + 1);
    if (chance(50)) {
      w(0x6100);
      w(d); /* bsr.w */
    } else {
      w(0x4EBA);
      w(d); /* jsr (d16,pc) */
    }
  }
}

/* A switch: jmp (2,pc,Dx.l*2) into a table of bra.b words, each reaching a
   short case that ends in a bra.w to the common end. */
static void switch_table(void)
{
  int x = wr_d();
  int cases = 2 + below(6);
  w(0x0280 | x); /* andi.l #7,Dx, then cases the table lacks go to case 0 */
  l(7);
  w(0x0C80 | x);
  l(cases);
  w(0x6500 | 2); /* bcs.b over the moveq */
  w(0x7000 | (x << 9)); /* moveq #0,Dx */
  w(0x4EFB);
  w((x << 12) | 0x0A00 | 2); /* jmp (2,pc,Dx.l*2) */
  unsigned short *table = cp;
  cp += cases;
  unsigned short *ends[8];
  for (int i = 0; i < cases; i++) {
    long d = (char *)cp - (char *)(table + i + 1);
    table[i] = 0x6000 | (d & 0xff);
    if (d > 126)
      table[i] = 0x4E71; /* out of reach: falls to the next entry */
    simple();
    ends[i] = cp;
    w(0x6000);
    w(0);
  }
  for (int i = 0; i < cases; i++)
    ends[i][1] = (char *)cp - (char *)(ends[i] + 1);
}

/* A jump through an address register loaded by lea (d16,pc), which is then
   pointed back into the window. */
static void jump_reg(void)
{
  int a = ptr();
  int k = below(3);
  w(0x41FA | (a << 9)); /* lea (d16,pc),Aa */
  unsigned short *disp = cp;
  w(0);
  if (k == 0)
    w(0x4ED0 | a); /* jmp (Aa) */
  else if (k == 1)
    w(0x4EE8 | a), w(0); /* jmp (0,Aa) */
  else
    w(0x4E90 | a); /* jsr (Aa), the target returns */
  unsigned short *after = cp;
  if (k != 2) {
    simple(); /* skipped */
    *disp = (char *)cp - (char *)disp;
  } else {
    w(0x6000);
    unsigned short *bra = cp;
    w(0);
    *disp = (char *)cp - (char *)disp;
    /* The target leaves Aa, which points at the code, out of its stores. */
    w(0x207C | (a << 9)), l(WINDOW + below(0x5000));
    simple();
    w(0x4E75);
    *bra = (char *)cp - (char *)bra;
  }
  (void)after;
  w(0x207C | (a << 9)); /* movea.l #window,Aa */
  l(WINDOW + below(0x5000));
}

/* An access whose address wraps at 2^32: a base near 0 with a negative
   displacement, or near 2^32 with a positive one, reached through address
   arithmetic of several forms. The low page is mapped, the top page is
   not. */
static void wrapped(void)
{
  int a = ptr(), b = ptr();
  int up = chance(70);
  if (chance(40)) {
    /* A store into the block's own page first (into a hole that a branch
       skips): the fault of the access then finds a block that was written. */
    w(0x6004), w(0x4AFC), w(0x4AFC); /* bra.s over the hole */
    w(0x41FA | (b << 9)), w(-6);      /* lea (hole,pc),Ab */
    w(0x2080 | (b << 9) | rd_d());    /* move.l Dn,(Ab) */
  }
  long base = up ? -(long)(4 + below(64)) : (long)(4 + below(64));
  switch (below(3)) {
  case 0: w(0x207C | (a << 9)), l(base); break; /* movea.l #base */
  case 1: w(0x307C | (a << 9)), w(base); break; /* movea.w #base */
  default: /* lea (d16,Ab) of a register set before */
    w(0x207C | (b << 9)), l(base - 0x100);
    w(0x41E8 | (a << 9) | b), w(0x100);
  }
  if (chance(50))
    w(0x5088 | ((1 + below(7)) << 9) | a); /* addq.l #n,Aa */
  /* Mostly the translation must not know the base: a branch joins the
     fall-through just before the access, or the base goes through memory. */
  int hide = below(4);
  if (hide == 1 || hide == 2)
    w(0x6002 | ((2 + below(14)) << 8)), w(0x4E71); /* bcc.s over a nop */
  else if (hide == 3)
    w(0x2F08 | a), w(0x205F | (a << 9)); /* move.l Aa,-(a7); movea.l (a7)+,Aa */
  long d = up ? (long)(8 + below(0x1000)) & ~3 : -(long)(8 + below(0x200));
  int s = below(3);
  static const unsigned mv[3] = {0x1000, 0x3000, 0x2000};
  switch (below(5)) {
  case 0: w(mv[s] | (wr_d() << 9) | 0x28 | a), w(d); break; /* move (d16,Aa),Dn */
  case 1: w(mv[s] | (a << 9) | 0x140 | rd_d()), w(d); break; /* move Dn,(d16,Aa) */
  case 2: w(0x41E8 | (b << 9) | a), w(d), w(mv[s] | (wr_d() << 9) | 0x10 | b); break;
  case 3: {
    int x = small_index();
    w(mv[s] | (wr_d() << 9) | 0x30 | a);
    w((x << 12) | 0x0800 | (d & 0xff));
    break;
  }
  default: w(0xD0A8 | (wr_d() << 9) | a), w(d); /* add.l (d16,Aa),Dn */
  }
  w(0x207C | (a << 9)), l(WINDOW + below(0x5000));
  w(0x207C | (b << 9)), l(WINDOW + below(0x5000));
}

/* A one-word instruction that is safe to run in place of another. */
static unsigned one_word(void)
{
  int k = wr_d();
  switch (below(6)) {
  case 0: return 0x7000 | (k << 9) | below(256); /* moveq */
  case 1: return 0x4E71; /* nop */
  case 2: return 0x2000 | (k << 9) | rd_d(); /* move.l Dm,Dk */
  case 3: return 0x5080 | (below(8) << 9) | k; /* addq.l */
  case 4: return 0x2010 | (k << 9) | ptr(); /* move.l (Ap),Dk */
  default: return 0x4480 | k; /* neg.l */
  }
}

/* A store over a word of its own block that has run already, then a fault
   later in the same block: the fault's state must come from the code the
   block was made from, not from the bytes now there. The word gets another
   instruction, which a later pass of an enclosing loop runs. The fault:
   0 the planned one (fixed by the handler), 1 a wrapped access below 0
   (unmapped), 2 a divide by a zero from memory. */
static int code_rewritten;
static void fault_access(void);
static void self_store(int fault)
{
  int b = ptr();
  unsigned short *x = cp;
  unsigned old_word = one_word(), new_word;
  w(old_word);
  do
    new_word = one_word();
  while (new_word == old_word);
  code_rewritten = 1;
  unsigned short *lea = cp;
  w(0x41FA | (b << 9)), w((char *)x - (char *)(lea + 1)); /* lea (x,pc),Ab */
  if (chance(40))
    w(0x2F08 | b), w(0x205F | (b << 9)); /* through the stack: the base is unknown */
  switch (below(3)) {
  case 0: w(0x30BC | (b << 9)), w(new_word); break; /* move.w #new,(Ab) */
  case 1: w(0x20BC | (b << 9)), w(new_word), w(*lea); break; /* move.l #new:lea,(Ab) */
  default: {
    int k = wr_d();
    w(0x303C | (k << 9)), w(new_word); /* move.w #new,Dk; move.w Dk,(Ab)+ */
    w(0x30C0 | (b << 9) | k);
  }
  }
  /* Ab leaves the code at once: a store over a word the block has yet to
     run would need a cache flush first. */
  w(0x207C | (b << 9)), l(WINDOW + below(0x5000));
  for (int i = below(3); i > 0; i--)
    simple();
  switch (fault) {
  case 0: fault_access(); break;
  case 1: {
    int a = ptr();
    long base = 4 + below(64);
    w(0x207C | (a << 9)), l(base);
    w(0x2028 | (wr_d() << 9) | a), w(-(base + 8 + below(0x200))); /* move.l (d16,Aa),Dn */
    break;
  }
  default:
    w(0x42A7); /* clr.l -(a7); divu.l (a7)+,Dq */
    w(0x4C5F), w(0x0000 | (wr_d() * 0x1001));
  }
}

/* Code that gives flag fields the same value each time it runs. */
static void flag_constants(void)
{
  for (int i = below(3); i > 0; i--) {
    int d = wr_d();
    switch (below(6)) {
    case 0: w(0x203C | (d << 9)), l(chance(50) ? 0 : rnd()); break;
    case 1: w(0x203C | (d << 9)), l(0), w(0xD180 | (d << 9) | d); break; /* move.l #0; addx.l */
    case 2: w(0xD180 | (d << 9) | rd_d()); break; /* addx */
    case 3: w(0x4080 | d); break; /* negx */
    case 4: w(0x4280 | d); break; /* clr.l */
    default: w(0x9180 | (d << 9) | rd_d()); /* subx */
    }
  }
}

/* A read of size index s through (Aa)+, then flag readers. */
static void read_then_flags(int a, int s)
{
  static const unsigned mv[3] = {0x1000, 0x3000, 0x2000};
  if (chance(70))
    w(mv[s] | (wr_d() << 9) | 0x18 | a); /* move (Aa)+,Dn */
  else if (s) {
    int t = ptr();
    w(mv[s] | ((t == a ? (a + 1) % 5 : t) << 9) | 0x58 | a); /* movea (Aa)+,At */
  }
  else
    w(0x4A18 | a); /* tst.b (Aa)+ */
  w(0x50C0 | (below(16) << 8) | wr_d()); /* scc */
  if (chance(50))
    w(0xD180 | (wr_d() << 9) | rd_d()); /* addx: reads X */
}

/* The planned fault outside a loop. */
static unsigned long fault_page, page_size;
static void fault_access(void)
{
  int a = ptr(), s = below(3);
  w(0x207C | (a << 9)), l(fault_page + (below(page_size / 2) & ~3ul));
  flag_constants();
  read_then_flags(a, s);
  w(0x207C | (a << 9)), l(WINDOW + below(0x5000));
}

/* The planned fault: a loop walks a pointer into the protected page, with
   flag-setting code before the access and flag readers after it. */
static void fault_loop(void)
{
  int a = ptr();
  if (chance(50)) {
    /* Flag-setting code that runs a few times first and leaves the flag
       fields as the loop would not: move.b (An),Dk; subx.l Dx,Dy. */
    int c = wr_d();
    unsigned old = dlock;
    w(0x7000 | (c << 9) | (2 + below(3)));
    dlock |= 1u << c;
    unsigned short *top = cp;
    w(0x1010 | (wr_d() << 9) | ptr());
    w(0x9180 | (wr_d() << 9) | rd_d());
    w(0x5380 | c);
    w(0x6600 | (((char *)top - (char *)(cp + 1)) & 0xff));
    dlock = old;
  }
  int c = wr_d();
  unsigned old = dlock;
  /* The fault comes in the last pass: from the third on, the loop runs in a
     block of its own whose first pass is peeled off. */
  int passes = 1 + below(5);
  int s = below(3);
  unsigned step = size_of[s];
  w(0x207C | (a << 9));
  l(fault_page - step * (passes - 1));
  w(0x7000 | (c << 9) | (passes + below(3)));
  dlock |= 1u << c;
  int b = -1;
  if (chance(40)) {
    /* The loop starts a block (reached by a computed jump). */
    do
      b = ptr();
    while (b == a);
    w(0x41FA | (b << 9)), w(4); /* lea (2f,pc),Ab */
    w(0x4ED0 | b);              /* jmp (Ab) */
  }
  unsigned short *top = cp;
  flag_constants();
  read_then_flags(a, s);
  w(0x5380 | c);
  long d = (char *)top - (char *)(cp + 1);
  w(0x6600 | (d & 0xff));
  dlock = old;
  w(0x207C | (a << 9)), l(WINDOW + below(0x5000));
  if (b >= 0)
    w(0x207C | (b << 9)), l(WINDOW + below(0x5000));
}

static void planned_fault(void)
{
  if (chance(30))
    self_store(0);
  else
    fault_loop();
}

static int want_fault;
static void body(int n)
{
  for (int i = 0; i < n && cp < code_limit; i++) {
    int r = below(100);
    if (want_fault && chance(15)) {
      want_fault = 0;
      planned_fault();
    } else if (depth < 3 && r < 10)
      loop();
    else if (depth < 3 && r < 16)
      skip();
    else if (depth < 2 && r < 20)
      call();
    else if (r < 23)
      switch_table();
    else if (r < 26)
      jump_reg();
    else if (r < 29)
      wrapped();
    else if (r == 29 && chance(50))
      self_store(1 + below(2));
    else if (r < 34)
      g_divconst();
    else
      simple();
  }
}

/* Many indexed-jump sites, each a block of its own, all into one table of
   rts words, each site called with every target in turn: each call fills a
   new entry of its site's cache (the targets, translated at the first site,
   stay in the jump cache). Per site: 1: jsr (0,a1,d0.l*2); subq.l #1,d0;
   bpl 1b; move.l #targets-1,d0; lea (2f,pc),a2; jmp (a2); 2: the next site. */
static void switch_storm(int sites, int targets)
{
  unsigned short *lea = cp;
  w(0x43FA), w(0); /* lea (table,pc),a1 */
  w(0x203C), l(targets - 1);
  for (int i = 0; i < sites; i++) {
    unsigned short *site = cp;
    w(0x4EB1), w(0x0A00);
    w(0x5380);
    w(0x6A00 | (((char *)site - (char *)(cp + 1)) & 0xff));
    w(0x203C), l(targets - 1);
    w(0x45FA), w(4); /* lea (2f,pc),a2 */
    w(0x4ED2);
  }
  w(0x4E75);
  lea[1] = (char *)cp - (char *)(lea + 1);
  for (int t = 0; t < targets; t++)
    w(0x4E75);
}

/* Random words, less those that could loop for ever or make system calls. */
static void raw_words(void)
{
  int n = 40 + below(60);
  for (int i = 0; i < n; i++) {
    unsigned v = rnd() & 0xffff;
    if ((v & 0xFFF0) == 0x4E40 || (v & 0xFF80) == 0x4E80 || (v & 0xF1FE) == 0x41FA ||
        (v & 0xFFFE) == 0x487A || (v & 0xFF80) == 0xF280)
      v = 0x4E71;
    else if ((v & 0xF000) == 0x6000) {
      if ((v & 0xff) == 0 || (v & 0xff) == 0xff)
        v = 0x4E71;
      else
        v &= ~0x80u;
    }
    w(v);
  }
  w(0x4AFC);
  w(0x4AFC);
}

/* --- running ------------------------------------------------------------------ */
enum { KIND_STRUCTURED, KIND_STORM, KIND_RAW };
struct end_state {
  unsigned long r[18]; /* D0-D7, A0-A7, PC, SR as in the frame */
  long sig, addr;
  unsigned long units[26];
  unsigned long mem;
};

static volatile int in_stream, toggling, fault_armed, fault_seen, a5_bad;
static volatile unsigned long toggles;
static struct end_state end;
static unsigned long frame[18];
static long frame_addr;

static void on_fault(int sig, void *info, void *uc)
{
  unsigned long *g = uc_gregs(uc);
  long addr = si_word(info, 3);
  if (sig == SIGSEGV_ && fault_armed && (unsigned long)addr - fault_page < page_size) {
    for (int i = 0; i < 18; i++)
      frame[i] = g[i];
    frame_addr = addr;
    fault_armed = 0;
    fault_seen = 1;
    sys3(NR_mprotect, fault_page, page_size, 3);
    return;
  }
  if (!in_stream) {
    zg_puts("signal outside a stream\n");
    zg_exit(3);
  }
  in_stream = 0;
  for (int i = 0; i < 18; i++)
    end.r[i] = g[i];
  end.sig = sig;
  end.addr = (sig == SIGSEGV_ || sig == SIGBUS_) ? addr : 0;
  g[GREG_A7] = runner_sp;
  g[GREG_PC] = (unsigned long)stream_resume;
}

/* The storms' own handler: the cheaper a signal, the faster the timer. */
static void on_alarm_quiet(int sig, void *info, void *uc) { (void)sig, (void)info, (void)uc; }
static unsigned long code_begin, code_end;
static void on_alarm(int sig, void *info, void *uc)
{
  (void)sig, (void)info;
  unsigned long *g = uc_gregs(uc);
  if (in_stream && toggling && g[GREG_PC] - code_begin < code_end - code_begin) {
    unsigned long a5 = g[GREG_A0 + 5];
    if (a5 != CANARY && a5 != (CANARY ^ TOGGLE))
      a5_bad = 1;
    g[GREG_A0 + 5] = a5 ^ TOGGLE;
    toggles++;
  }
#if HAVE_FPU
  static const double junk = -3.25;
  __asm__ volatile("fmove.d %0,%%fp0\n\tfmove.d %%fp0,%%fp3\n\tfmove.d %%fp0,%%fp7\n\t"
                   "moveq #0x30,%%d0\n\tfmove.l %%d0,%%fpcr\n\tfmove.l %%d0,%%fpsr"
                   : : "m"(junk) : "d0", "fp0", "fp3", "fp7");
#endif
}

static void set_timer(unsigned long usec)
{
  long t[4] = {0, (long)usec, 0, (long)usec};
  sys3(NR_setitimer, 0, t, 0);
}

static unsigned long fill_seed;
static unsigned long mix(unsigned long h, unsigned long v)
{
  h ^= v;
  h *= 0x01000193ul;
  return h ^ (h >> 15);
}
static void fill_memory(void)
{
  unsigned long s = fill_seed;
  unsigned long *p = (unsigned long *)WINDOW;
  for (unsigned long i = 0; i < WINDOW_SIZE / 4; i++) {
    s = s * 1103515245ul + 12345;
    p[i] = s ^ (s >> 16);
  }
  p = (unsigned long *)0;
  for (unsigned long i = 0; i < LOW_SIZE / 4; i++)
    __asm__ volatile("move.l %0,(%1)" : : "d"(i * 0x9e3779b9ul ^ s), "a"(p + i) : "memory");
}
static unsigned long memory_sum(void)
{
  unsigned long h = 0x811c9dc5ul;
  const unsigned long *p = (const unsigned long *)WINDOW;
  for (unsigned long i = 0; i < WINDOW_SIZE / 4; i++)
    h = mix(h, p[i]);
  for (unsigned long i = 0; i < LOW_SIZE / 4; i++) {
    unsigned long v;
    __asm__ volatile("move.l (%1),%0" : "=d"(v) : "a"((unsigned long *)0 + i));
    h = mix(h, v);
  }
  return h;
}

static unsigned long start_regs[17], start_units[26];
/* The code as generated, for a stream that rewrites it: each run starts
   from it. */
static unsigned short code_copy[CODE_SLOT / 2];
static int code_words;

static void run_once(int kind, unsigned long timer_usec, int with_fault)
{
  fill_memory();
  if (code_rewritten)
    for (int i = 0; i < code_words; i++)
      code_start[i] = code_copy[i];
  if (with_fault) {
    sys3(NR_mprotect, fault_page, page_size, 0);
    fault_armed = 1;
  }
  fault_seen = 0;
  toggles = 0;
  a5_bad = 0;
  toggling = kind != KIND_RAW;
  load_units(start_units);
  in_stream = 1;
  if (timer_usec)
    set_timer(timer_usec);
  run_stream(start_regs, code_start);
  if (timer_usec)
    set_timer(0);
  in_stream = 0;
  if (fault_armed) {
    fault_armed = 0;
    sys3(NR_mprotect, fault_page, page_size, 3);
  }
  for (int i = 0; i < 26; i++)
    end.units[i] = unit_out[i];
  if (toggling) {
    unsigned long want = CANARY ^ ((toggles & 1) ? TOGGLE : 0);
    if (end.r[13] != want || a5_bad)
      a5_bad = 2;
    end.r[13] = CANARY;
  }
  unsigned long pc = end.r[GREG_PC] - (unsigned long)code_start;
  if (pc < CODE_SLOT)
    end.r[GREG_PC] = pc;
  end.mem = memory_sum();
}

static void put_hex(unsigned long v) { zg_put_hex(1, v, 8); }
static void put_state(const struct end_state *e)
{
  zg_puts(" r");
  for (int i = 0; i < 16; i++) {
    zg_puts(" ");
    put_hex(e->r[i]);
  }
  zg_puts(" ccr ");
  zg_put_hex(1, e->r[GREG_SR] & 0x1f, 2);
  zg_puts(" end ");
  zg_put_dec(1, e->sig);
  zg_puts(" ");
  put_hex(e->r[GREG_PC]);
  zg_puts(" ");
  put_hex(e->addr);
  zg_puts(" mac");
  for (int i = 0; i < 8; i++) {
    zg_puts(" ");
    put_hex(e->units[i]);
  }
#if HAVE_FPU
  zg_puts(" fp");
  for (int i = 8; i < 26; i++) {
    zg_puts(" ");
    put_hex(e->units[i]);
  }
#endif
  zg_puts(" mem ");
  put_hex(e->mem);
}

static void copy_state(struct end_state *to, const struct end_state *from)
{
  unsigned long *d = (unsigned long *)to;
  const unsigned long *s = (const unsigned long *)from;
  for (unsigned i = 0; i < sizeof *to / sizeof *d; i++)
    d[i] = s[i];
}

static int same_state(const struct end_state *a, const struct end_state *b)
{
  return mem_eq(a, b, sizeof *a);
}

static int force_storm;
static int generate(unsigned long seed, int *kind, unsigned long *timer_usec, int *with_fault)
{
  rs = seed * 2654435761ul ^ 0x6a09e667ul;
  if (!rs)
    rs = 1;
  for (int i = 0; i < 4; i++)
    rnd();
  fill_seed = rnd();
  int r = below(100);
  *kind = force_storm || r < 12 ? KIND_STORM : r < 27 ? KIND_RAW : KIND_STRUCTURED;
  *timer_usec = (*kind == KIND_STORM || chance(40)) ? 150 + below(250) : 0;
  unsigned long slot = CODE + (seed % (CODE_SIZE / CODE_SLOT)) * CODE_SLOT;
  code_start = cp = (unsigned short *)slot;
  code_limit = (unsigned short *)(slot + CODE_SLOT - 0x2000);
  dlock = 0;
  depth = 0;
  code_rewritten = 0;
  fault_page = WINDOW + page_size * (1 + below(2));
  *with_fault = *kind == KIND_STRUCTURED && chance(50);
  want_fault = *with_fault;

  for (int i = 0; i < 8; i++)
    start_regs[i] = chance(40) ? below(64) : rnd();
  for (int i = 0; i < 8; i++)
    start_regs[8 + i] = WINDOW + below(0x5000);
  start_regs[13] = *kind == KIND_RAW ? rnd() : CANARY;
  if (*kind == KIND_RAW) /* bases near 0 or 2^32, whose displacements wrap */
    for (int i = 0; i < 2; i++)
      start_regs[8 + below(7)] = chance(50) ? below(64) : -(long)below(64);
  start_regs[15] = STACK_TOP;
  start_regs[16] = below(32);
  start_units[0] = rnd() & 0xff0;
  for (int i = 1; i < 8; i++)
    start_units[i] = rnd();
  start_units[7] |= 0xffff0000ul;
  start_units[8] = 0;
  start_units[9] = rnd() & 0xf0;
  for (int i = 10; i < 26; i += 2) {
    /* doubles of moderate size, some integers, some zeros */
    unsigned long e = chance(80) ? 0x3c0 + below(0x80) : below(0x800);
    start_units[i] = (rnd() & 0x800fffff) | (e << 20);
    start_units[i + 1] = chance(20) ? 0 : rnd();
  }

  if (*kind == KIND_STORM) {
    switch_storm(force_storm ? 250 : 8 + below(40), force_storm ? 128 : 16 + below(113));
  } else if (*kind == KIND_RAW) {
    raw_words();
  } else {
    body(8 + below(24));
    if (want_fault) {
      want_fault = 0;
      planned_fault();
    }
    body(below(4));
    w(0x4E75);
  }
  code_begin = (unsigned long)code_start;
  code_end = (unsigned long)cp;
  code_words = cp - code_start;
  if (code_rewritten)
    for (int i = 0; i < code_words; i++)
      code_copy[i] = code_start[i];
  return cp - code_start;
}

static unsigned long parse(const char *s)
{
  unsigned long v = 0;
  while (*s >= '0' && *s <= '9')
    v = v * 10 + (*s++ - '0');
  return v;
}

static void map_or_die(unsigned long at, unsigned long size, int prot)
{
  long r = sys6(ZG_SYS_mmap2, at, size, prot, 0x32, -1, 0); /* private, fixed, anonymous */
  if (r != (long)at) {
    zg_puts("cannot map ");
    put_hex(at);
    zg_puts("\n");
    zg_exit(2);
  }
}

int main(void)
{
  if (zg_argc < 3) {
    zg_puts("usage: stream-diff FIRST COUNT [list | timer USEC | storm [list]]\n");
    return 2;
  }
  unsigned long first = parse(zg_argv[1]), count = parse(zg_argv[2]);
  /* "list": print the words; "storm": every stream a switch storm of 250
     sites (nearly all the site caches one run has: run each storm on its
     own) under a timer of 120 us whose handler does nothing, so that the
     timer can be fast; "timer N": the timer's period in microseconds for
     every stream (0: none). */
  int list = zg_argc > 3 && (str_eq(zg_argv[3], "list") || (zg_argc > 4 && str_eq(zg_argv[4], "list")));
  force_storm = zg_argc > 3 && str_eq(zg_argv[3], "storm");
  long timer_override = zg_argc > 4 && str_eq(zg_argv[3], "timer") ? (long)parse(zg_argv[4])
                        : force_storm ? 120 : -1;
  page_size = zg_getauxval(6);
  if (page_size < 0x1000 || page_size > 0x2000)
    page_size = 0x2000;
  map_or_die(ARENA, ARENA_SIZE, 3);
  map_or_die(CODE, CODE_SIZE, 7);
  map_or_die(ALTSTACK, ALTSTACK_SIZE, 3);
  map_or_die(0, LOW_SIZE, 3);
  long ss[3] = {(long)ALTSTACK, 0, (long)ALTSTACK_SIZE};
  sys2(NR_sigaltstack, ss, 0);
  static const int faults[] = {SIGILL_, SIGSEGV_, SIGBUS_, SIGFPE_, SIGTRAP__};
  for (unsigned i = 0; i < sizeof faults / sizeof faults[0]; i++)
    set_action(faults[i], on_fault, SA_SIGINFO_ | SA_ONSTACK_ | SA_NODEFER_, 0);
  set_action(SIGALRM_, force_storm ? on_alarm_quiet : on_alarm, SA_SIGINFO_ | SA_ONSTACK_ | SA_RESTART_, 0);

  for (unsigned long seed = first; seed < first + count; seed++) {
    int kind, with_fault;
    unsigned long timer_usec;
    int words = generate(seed, &kind, &timer_usec, &with_fault);
    if (timer_override >= 0)
      timer_usec = timer_override;
    zg_put_udec(1, seed);
    if (list) {
      for (int i = 0; i < words; i++) {
        zg_puts(i % 16 ? " " : "\n");
        zg_put_hex(1, code_start[i], 4);
      }
      zg_puts("\n");
      continue;
    }
    static const char *const kinds[] = {" structured", " storm", " raw"};
    zg_puts(kinds[kind]);
    run_once(kind, timer_usec, with_fault);
    struct end_state first_end;
    copy_state(&first_end, &end);
    int seen = fault_seen;
    put_state(&end);
    if (a5_bad)
      zg_puts(" A5-TOGGLE-LOST");
    if (with_fault) {
      zg_puts(" fault ");
      if (seen) {
        put_hex(frame[GREG_PC] - (unsigned long)code_start);
        zg_puts(" ");
        zg_put_hex(1, frame[GREG_SR] & 0x1f, 2);
        zg_puts(" ");
        put_hex(frame_addr);
        unsigned long h = 0;
        for (int i = 0; i < 16; i++) /* A5 holds the timer's toggles */
          h = mix(h, i == 13 ? 0 : frame[i]);
        zg_puts(" ");
        put_hex(h);
      } else {
        zg_puts("none");
      }
      run_once(kind, 0, 0);
      if (!same_state(&first_end, &end)) {
        zg_puts(" FAULT-VISIBLE without the fault:");
        put_state(&end);
      }
    }
    zg_puts("\n");
  }
  return 0;
}
