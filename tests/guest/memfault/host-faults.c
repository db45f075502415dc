/* Guest pages that fault on the host, met by the guest's own accesses and by
   the emulator's work for it. argv[1] picks the case:
     load, store    a load or store into a shared file page past the file's
                    end: SIGBUS, code BUS_ADRERR, the page's address (Linux);
     exec           a jump there: the same SIGBUS, at that pc;
     tas            TAS (ISA B) on a PROT_NONE page: SIGSEGV, code
                    SEGV_ACCERR, the address (the handler steps over it);
                    then TAS in the page past the file's end: that SIGBUS;
     frame, rt-frame  a signal frame on an alternate stack in such a page:
                    the frame cannot be written, the process dies by SIGSEGV;
     calls          sigaltstack and semihosting requests with their records
                    there answer EFAULT, then an unknown semihosting request
                    is an illegal instruction: SIGILL at the HALT.
   Each checking case prints "ok" and exits 0 from its last handler. */
#include "../signals/sig.h"
#include "memfault.h"

enum { BUS_ADRERR_ = 2, SEGV_ACCERR_ = 2, ILL_ILLOPC_ = 1, HALT = 0x4ac8 };
enum { SEMI_OPEN = 2, SEMI_WRITE = 5, SEMI_STAT = 9, SEMI_FSTAT = 10, SEMI_GETTIMEOFDAY = 11 };

static char *bad;
static unsigned long expected_pc;
static int streq(const char *a, const char *b)
{
  while (*a && *a == *b)
    a++, b++;
  return *a == *b;
}

static void on_sigbus(int sig, void *info, void *uc)
{
  CHECK_EQ(sig, SIGBUS_);
  CHECK_EQ(si_word(info, 0), SIGBUS_);
  CHECK_EQ(si_word(info, 2), BUS_ADRERR_);
  CHECK_EQ(si_word(info, 3), (long)(bad + 8));
  if (expected_pc)
    CHECK_EQ(uc_gregs(uc)[GREG_PC], expected_pc);
  zg_exit(finish());
}

static void exec_case(void)
{
  CHECK_EQ(sys3(NR_mprotect, bad - MF_PAGE, 2 * MF_PAGE, 7), 0);
  CHECK_EQ(set_action(SIGBUS_, on_sigbus, SA_SIGINFO_, 0), 0);
  expected_pc = (unsigned long)(bad + 8);
  ((void (*)(void))(bad + 8))();
  CHECK(0, "no SIGBUS");
}

static void access_case(int store)
{
  CHECK_EQ(set_action(SIGBUS_, on_sigbus, SA_SIGINFO_, 0), 0);
  volatile long *p = (volatile long *)(bad + 8);
  if (store)
    *p = 1;
  else
    (void)*p;
  CHECK(0, "no SIGBUS");
}

/* TAS of the byte at p, which must fault (ISA B only). */
static void tas_at(char *p)
{
#ifdef __mcfisab__
  __asm__ volatile("tas (%0)" : : "a"(p) : "cc", "memory");
#endif
}

enum { TAS_BYTES = 2 };
static char *none;
static volatile int segv_faults;
static void on_sigsegv(int sig, void *info, void *uc)
{
  CHECK_EQ(sig, SIGSEGV_);
  CHECK_EQ(si_word(info, 2), SEGV_ACCERR_);
  CHECK_EQ(si_word(info, 3), (long)(none + 5));
  segv_faults++;
  uc_gregs(uc)[GREG_PC] += TAS_BYTES;
}

static void tas_case(void)
{
  none = map_pages(MF_PAGE, 0);
  CHECK_EQ(set_action(SIGSEGV_, on_sigsegv, SA_SIGINFO_, 0), 0);
  tas_at(none + 5);
  CHECK_EQ(segv_faults, 1);
  CHECK_EQ(set_action(SIGBUS_, on_sigbus, SA_SIGINFO_, 0), 0);
  tas_at(bad + 8);
  CHECK(0, "no SIGBUS");
}

static void on_usr1(int sig) { CHECK(0, "handler ran on a faulting stack"); }

static void frame_case(unsigned long flags)
{
  unsigned long ss[3] = {(unsigned long)bad, 0, MF_PAGE};
  CHECK_EQ(sys2(NR_sigaltstack, ss, 0), 0);
  CHECK_EQ(set_action(SIGUSR1_, on_usr1, SA_ONSTACK_ | flags, 0), 0);
  raise_sig(SIGUSR1_);
  CHECK(0, "survived a frame on a faulting stack");
}

/* One semihosting request with its argument block; the result and the error
   number come back in the block's first two words. */
static unsigned long block[4];
static unsigned long semihost(unsigned long number, unsigned long a0, unsigned long a1,
                              unsigned long a2)
{
  register unsigned long d0 __asm__("d0") = number;
  register unsigned long *d1 __asm__("d1") = block;
  block[0] = a0, block[1] = a1, block[2] = a2, block[3] = 0;
  __asm__ volatile("halt\n\tnop\n\tnop" : "+d"(d0), "+d"(d1) : : "memory");
  return block[0];
}

static void on_sigill(int sig, void *info, void *uc)
{
  unsigned long pc = uc_gregs(uc)[GREG_PC];
  CHECK_EQ(si_word(info, 2), ILL_ILLOPC_);
  CHECK_EQ(si_word(info, 3), (long)pc);
  CHECK_EQ(*(unsigned short *)pc, HALT);
  zg_exit(finish());
}

static void calls_case(void)
{
  unsigned long ss[3] = {0, 2, 0};
  CHECK_EQ(sys2(NR_sigaltstack, bad, 0), MF_EFAULT);
  CHECK_EQ(sys2(NR_sigaltstack, ss, bad), MF_EFAULT);
  /* A path, a record or a buffer in the page: -1 with EFAULT. */
  static const char name[] = "/";
  struct {
    unsigned long number, a0, a1, a2;
  } requests[] = {
      {SEMI_OPEN, (unsigned long)bad, 0, 0},
      {SEMI_WRITE, 1, (unsigned long)bad, 4},
      {SEMI_STAT, (unsigned long)name, 1, (unsigned long)bad},
      {SEMI_FSTAT, 1, (unsigned long)bad, 0},
      {SEMI_GETTIMEOFDAY, (unsigned long)bad, 0, 0},
  };
  for (unsigned i = 0; i < sizeof requests / sizeof requests[0]; i++) {
    CHECK_EQ(semihost(requests[i].number, requests[i].a0, requests[i].a1, requests[i].a2), -1);
    CHECK_EQ(block[1] + 100 * i, 14 + 100 * i);
  }
  CHECK_EQ(set_action(SIGILL_, on_sigill, SA_SIGINFO_, 0), 0);
  semihost(14, 0, 0, 0);
  CHECK(0, "unknown request returned");
}

int main(int argc, char **argv)
{
  char path[32];
  mf_own_path(path, "host-faults-");
  bad = mf_sigbus_page(path);
  CHECK(bad != 0, 0);
  if (!bad || argc < 2)
    return finish() + 1;
  if (streq(argv[1], "load") || streq(argv[1], "store"))
    access_case(streq(argv[1], "store"));
  else if (streq(argv[1], "exec"))
    exec_case();
  else if (streq(argv[1], "tas"))
    tas_case();
  else if (streq(argv[1], "frame") || streq(argv[1], "rt-frame"))
    frame_case(streq(argv[1], "rt-frame") ? SA_SIGINFO_ : 0);
  else if (streq(argv[1], "calls"))
    calls_case();
  return finish() + 1;
}
