/* The guest window: nothing of the host is reachable through a guest
   address. Loads and stores above the guest's space fault for the guest
   (at the address tried), system calls refuse such pointers, and munmap
   and mremap cannot reach above the space or into its unmapped holes. */
#include "hostile.h"

static const unsigned long above[] = {
  0xf7000000ul, 0xf8000000ul, 0xfa600000ul, 0xfe000000ul, 0xfffff000ul, 0xfffffffcul
};

static void loads_and_stores(void)
{
  for (unsigned i = 0; i < sizeof above / sizeof above[0]; i++) {
    for (int write = 0; write < 2; write++) {
      CHECK_EQ(probe(above[i], write), 1);
      CHECK_EQ(probe_address, (long)above[i]);
    }
  }
  /* A long at the very top reaches past 4 GiB: it faults too. */
  CHECK_EQ(probe(0xfffffffeul, 0), 1);
  CHECK_EQ(probe(0xfffffffful, 1), 1);
}

static void system_call_pointers(void)
{
  for (unsigned i = 0; i < sizeof above / sizeof above[0]; i++) {
    CHECK_EQ(sys3(ZG_SYS_write, 1, above[i], 4), -14);
    CHECK_EQ(sys3(ZG_SYS_read, 0, above[i], 4), -14);
  }
}

static void unmapping_above(void)
{
  /* Above the space, or straddling its end: refused, nothing changes. */
  CHECK_EQ(sys2(NR_munmap, 0xf8000000ul, 8192), -22);
  CHECK_EQ(sys2(NR_munmap, 0xfa600000ul, 0x100000), -22);
  CHECK_EQ(sys2(NR_munmap, 0xf6ffe000ul, 0x4000), -22);
  CHECK_EQ(sys3(NR_mprotect, 0xf8000000ul, 8192, 3), -12);
  CHECK_EQ(probe(0xf8000000ul, 1), 1);
}

static void remapping_what_is_not_owned(void)
{
  /* The old range above the space, in a hole of it, or partly unmapped. */
  CHECK_EQ(sys5(NR_mremap, 0xfa600000ul, 8192, 8192, 1, 0), -14);
  CHECK_EQ(sys5(NR_mremap, 0xf8000000ul, 8192, 16384, 3, 0x10000000ul), -14);
  char *page = map_pages(3 * 8192, 3);
  CHECK_EQ(sys2(NR_munmap, page + 8192, 8192), 0);
  CHECK_EQ(sys5(NR_mremap, page + 8192, 8192, 8192, 1, 0), -14);
  CHECK_EQ(sys5(NR_mremap, page, 3 * 8192, 3 * 8192, 1, 0), -14);
  CHECK_EQ(sys5(NR_mremap, page, 0, 8192, 1, 0), -22);
  CHECK_EQ(sys5(NR_mremap, page + 1, 8192, 8192, 1, 0), -22);
  /* The hole stays reserved: it faults, and the pages around it live. */
  CHECK_EQ(probe((unsigned long)page + 8192, 0), 1);
  CHECK_EQ(probe((unsigned long)page, 1), 0);
  CHECK_EQ(probe((unsigned long)page + 2 * 8192, 1), 0);
  /* A mapping the guest owns still moves. */
  long moved = sys5(NR_mremap, page, 8192, 16384, 1, 0);
  CHECK(moved != -14 && (unsigned long)moved < 0xf7000000ul, moved);
  CHECK_EQ(*(unsigned long *)moved, 0x55aa55aaul);
  CHECK_EQ(probe((unsigned long)page, 0), 1);
}

int main(void)
{
  probe_install();
  loads_and_stores();
  system_call_pointers();
  unmapping_above();
  remapping_what_is_not_owned();
  /* The emulator's own code and data were not touched. */
  CHECK_EQ(probe(0xf7000000ul, 0), 1);
  return finish();
}
