/* Guest threads that take a spinlock built on TAS: TAS is an atomic
   test-and-set, so no increment under the lock is lost and no thread waits
   on a lock byte that nobody holds. Also TAS's flags, its (An)+ and -(An)
   forms, and a TAS on an unmapped address (SIGSEGV, address register kept). */
#include "hostile.h"

enum { THREADS = 3, ROUNDS = 20000 };

static volatile unsigned char lock_byte;
static volatile long counter;
static volatile long done;

static void take(volatile unsigned char *lock)
{
  __asm__ volatile("1:\ttas %0\n\t"
                   "bne.s 1b"
                   : "+m"(*lock) : : "cc", "memory");
}

static void give(volatile unsigned char *lock)
{
  __asm__ volatile("clr.b %0" : "=m"(*lock) : : "memory");
}

static void worker(void)
{
  for (int i = 0; i < ROUNDS; i++) {
    take(&lock_byte);
    long c = counter;
    if ((i & 255) == 0)
      sys0(NR_sched_yield);
    counter = c + 1;
    give(&lock_byte);
  }
  take(&lock_byte);
  done++;
  give(&lock_byte);
}

/* TAS of the byte at p through (A0)+ or -(A0) (form): returns the CCR and
   stores the new address register at *after. */
#define TAS_FORM(form)                                                         \
  static unsigned long tas_##form(unsigned char *p, unsigned char **after)    \
  {                                                                            \
    unsigned long ccr;                                                         \
    __asm__ volatile("move.l %2,%%a0\n\t"                                      \
                     TAS_##form "\n\t"                                         \
                     "move.w %%ccr,%%d0\n\t"                                    \
                     "move.l %%d0,%0\n\t"                                       \
                     "move.l %%a0,%1"                                          \
                     : "=g"(ccr), "=g"(*after) : "g"(p) : "d0", "a0", "cc", "memory"); \
    return ccr & 0xf;                                                          \
  }
#define TAS_postinc "tas (%%a0)+"
#define TAS_predec "tas -(%%a0)"
TAS_FORM(postinc)
TAS_FORM(predec)

static void forms_and_faults(void)
{
  static unsigned char bytes[4] = {0x00, 0x81, 0x7f, 0x00};
  unsigned char *after;
  CHECK_EQ(tas_postinc(&bytes[0], &after), 0x4);   /* Z */
  CHECK_EQ(after, &bytes[1]);
  CHECK_EQ(bytes[0], 0x80);
  CHECK_EQ(tas_postinc(&bytes[1], &after), 0x8);   /* N */
  CHECK_EQ(bytes[1], 0x81);
  CHECK_EQ(tas_predec(&bytes[3], &after), 0x0);
  CHECK_EQ(after, &bytes[2]);
  CHECK_EQ(bytes[2], 0xff);
  /* An unmapped byte: SIGSEGV at its address, A0 unchanged. */
  probe_install();
  unsigned long a0_after = 0;
  long before = probe_faults;
  __asm__ volatile("lea 1f,%%a0\n\t"
                   "move.l %%a0,%0\n\t"
                   "move.l #0xf8000010,%%a0\n\t"
                   "tas (%%a0)+\n"
                   "1:\tmove.l %%a0,%1"
                   : "=m"(probe_resume), "=g"(a0_after) : : "a0", "cc", "memory");
  CHECK_EQ(probe_faults, before + 1);
  CHECK_EQ(probe_address, 0xf8000010l);
  CHECK_EQ(a0_after, 0xf8000010ul);
}

int main(void)
{
  forms_and_faults();
  for (int i = 0; i < THREADS; i++)
    CHECK(spawn(worker) > 0, i);
  static const long one_ms[2] = {0, 1000000};
  for (long waits = 0; done < THREADS && waits < 60000; waits++)
    sys2(ZG_SYS_nanosleep, one_ms, 0);
  CHECK_EQ(done, THREADS);
  CHECK_EQ(counter, (long)THREADS * ROUNDS);
  return finish();
}
