/* Accesses whose address register plus displacement wraps past 0 or 2^32:
   each reaches the wrapped address, where it succeeds on a mapped page or
   raises SIGSEGV with that address. Page 0 is mapped for the guest and then
   unmapped; the top page is mapped too where the guest space reaches it
   (-R 4G). Prints "ok". */
#include "../signals/sig.h"
#include "memfault.h"

enum { MAP_PRIVATE_ = 0x02, MAP_FIXED_ = 0x10, MAP_ANONYMOUS_ = 0x20 };
enum { POISON = 0x5a5a5a5al, MOVE_BYTES = 4, MOVEM_BYTES = 6 };

static volatile long faults, fault_address;
/* The length of the faulting instruction, which the handler steps over: a
   move of 4 bytes, a movem of 6. */
static volatile long skip_bytes = MOVE_BYTES;

static void on_sigsegv(int sig, void *info, void *uc)
{
  CHECK_EQ(sig, SIGSEGV_);
  faults++;
  fault_address = si_word(info, 3);
  uc_gregs(uc)[GREG_PC] += skip_bytes;
}

static unsigned long load_minus4(unsigned long a)
{
  unsigned long v = POISON;
  __asm__ volatile("move.l -4(%1),%0" : "+d"(v) : "a"(a) : "memory");
  return v;
}

static unsigned long load_plus8(unsigned long a)
{
  unsigned long v = POISON;
  __asm__ volatile("move.l 8(%1),%0" : "+d"(v) : "a"(a) : "memory");
  return v;
}

static unsigned long load_byte_minus1(unsigned long a)
{
  unsigned long v = 0;
  __asm__ volatile("move.b -1(%1),%0" : "+d"(v) : "a"(a) : "memory");
  return v;
}

static void store_minus4(unsigned long a, unsigned long v)
{
  __asm__ volatile("move.l %0,-4(%1)" : : "d"(v), "a"(a) : "memory");
}

static void store_plus8(unsigned long a, unsigned long v)
{
  __asm__ volatile("move.l %0,8(%1)" : : "d"(v), "a"(a) : "memory");
}

/* movem.l of two registers at 16(a), and back into two others. */
static void movem_store16(unsigned long a, unsigned long x, unsigned long y)
{
  __asm__ volatile("move.l %1,%%d0\n\tmove.l %2,%%d1\n\tmovem.l %%d0-%%d1,(16,%0)"
                   : : "a"(a), "d"(x), "d"(y) : "d0", "d1", "memory");
}

static void movem_store_minus8(unsigned long a, unsigned long x, unsigned long y)
{
  __asm__ volatile("move.l %1,%%d0\n\tmove.l %2,%%d1\n\tmovem.l %%d0-%%d1,(-8,%0)"
                   : : "a"(a), "d"(x), "d"(y) : "d0", "d1", "memory");
}

static unsigned long movem_load16_sum(unsigned long a)
{
  unsigned long sum;
  __asm__ volatile("movem.l (16,%1),%%d0-%%d1\n\tmove.l %%d0,%0\n\tsub.l %%d1,%0"
                   : "=d"(sum) : "a"(a) : "d0", "d1", "memory");
  return sum;
}

static long map_fixed(unsigned long address)
{
  return sys6(NR_mmap2, address, MF_PAGE, MF_PROT_RW, MAP_PRIVATE_ | MAP_FIXED_ | MAP_ANONYMOUS_,
              -1, 0);
}

/* The access at the wrapped address a faults there and changes nothing. */
#define CHECK_FAULTS_AT(access, a)                                              \
  do {                                                                          \
    long before_ = faults;                                                      \
    access;                                                                     \
    CHECK_EQ(faults - before_, 1);                                              \
    CHECK_EQ(fault_address, (long)(a));                                         \
  } while (0)

#define TOP_PAGE (0xfffffffful - MF_PAGE + 1)
enum { MF_ENOMEM = -12, PROT_READ_ = 1, PROT_RX_ = 5 };

/* The last page of the 4 GiB: mapped, written below 0, protected and
   unmapped again where the guest space reaches it; refused elsewhere. */
static void check_top_page(void)
{
  long r = map_fixed(TOP_PAGE);
  if (r == MF_ENOMEM)
    return;
  CHECK_EQ(r, (long)TOP_PAGE);
  store_minus4(0, 0x55667788ul);
  CHECK_EQ(*(volatile unsigned long *)0xfffffffcul, 0x55667788ul);
  CHECK_EQ(load_plus8(0xfffffff4ul), 0x55667788ul);
  CHECK_EQ(sys3(NR_mprotect, TOP_PAGE, MF_PAGE, PROT_READ_), 0);
  CHECK_EQ(load_minus4(0), 0x55667788ul);
  CHECK_FAULTS_AT(store_minus4(0, 1), 0xfffffffcul);
  CHECK_EQ(sys2(NR_munmap, TOP_PAGE, MF_PAGE), 0);
  CHECK_FAULTS_AT(CHECK_EQ(load_minus4(0), POISON), 0xfffffffcul);

  /* Code that ends at 2^32 from a file mapped there read-only, run,
     unmapped, changed through a second view and mapped again: the new code
     runs. */
  long fd = sys3(ZG_SYS_open, "wrapped-access.code", MF_O_RDWR | MF_O_CREAT | MF_O_TRUNC, 0600);
  CHECK(fd >= 0, fd);
  sys1(ZG_SYS_unlink, "wrapped-access.code");
  CHECK_EQ(sys2(NR_ftruncate, fd, MF_PAGE), 0);
  long view = sys6(NR_mmap2, 0, MF_PAGE, MF_PROT_RW, MF_MAP_SHARED, fd, 0);
  CHECK(!zg_is_error(view), view);
  volatile unsigned short *code = (volatile unsigned short *)(view + MF_PAGE - 4);
  for (int value = 1; value <= 2; value++) {
    code[0] = 0x7000 | value; /* moveq #value,%d0 */
    code[1] = 0x4e75;         /* rts */
    CHECK_EQ(sys6(NR_mmap2, TOP_PAGE, MF_PAGE, PROT_RX_, MF_MAP_SHARED | MAP_FIXED_, fd, 0),
             (long)TOP_PAGE);
    CHECK_EQ(((long (*)(void))(0xfffffffful - 3))(), value);
    CHECK_EQ(sys2(NR_munmap, TOP_PAGE, MF_PAGE), 0);
  }
  sys1(ZG_SYS_close, fd);
}

int main(void)
{
  CHECK_EQ(set_action(SIGSEGV_, on_sigsegv, SA_SIGINFO_, 0), 0);
  CHECK_EQ(map_fixed(0), 0);

  /* Past 2^32 to the bottom page. */
  store_plus8(0xfffffffcul, 0x11223344ul);
  CHECK_EQ(load_minus4(8), 0x11223344ul);
  CHECK_EQ(load_plus8(0xfffffffcul), 0x11223344ul);
  movem_store16(0xfffffff4ul, 0x01020304ul, 0x05060708ul);
  CHECK_EQ(load_minus4(8), 0x01020304ul);
  CHECK_EQ(load_minus4(12), 0x05060708ul);
  CHECK_EQ(movem_load16_sum(0xfffffff4ul), 0x01020304ul - 0x05060708ul);

  /* Below 0 to the unmapped top page. */
  CHECK_FAULTS_AT(CHECK_EQ(load_minus4(0), POISON), 0xfffffffcul);
  CHECK_FAULTS_AT(CHECK_EQ(load_byte_minus1(0), 0), 0xfffffffful);
  CHECK_FAULTS_AT(store_minus4(0, 1), 0xfffffffcul);
  skip_bytes = MOVEM_BYTES;
  CHECK_FAULTS_AT(movem_store_minus8(0, 1, 2), 0xfffffff8ul);
  skip_bytes = MOVE_BYTES;

  /* Past 2^32 to an unmapped bottom page. */
  CHECK_EQ(sys2(NR_munmap, 0, MF_PAGE), 0);
  CHECK_FAULTS_AT(CHECK_EQ(load_plus8(0xfffffffcul), POISON), 4);
  CHECK_FAULTS_AT(store_plus8(0xfffffffcul, 1), 4);

  check_top_page();
  return finish();
}
