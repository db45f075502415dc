/* brk and the mmap family at their edges: the break never goes below its
   start and zeroes what it hands out again; mappings of length 0, misaligned
   or unmapped ranges, protection changes, remapping in place and moving. */
#include "check.h"

#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 2
#define MAP_FIXED 0x10
#define MAP_ANONYMOUS 0x20
#define MREMAP_MAYMOVE 1

static long map(unsigned long addr, unsigned long len, int prot, int flags)
{
  return sys6(ZG_SYS_mmap2, addr, len, prot, flags, -1, 0);
}

int main(void)
{
  unsigned long start = sys1(ZG_SYS_brk, 0);
  CHECK(start != 0 && start % 8192 == 0, start);
  CHECK_EQ(sys1(ZG_SYS_brk, start - 8192), start);
  CHECK_EQ(sys1(ZG_SYS_brk, start + 100000), start + 100000);
  unsigned char *heap = (unsigned char *)start;
  for (int i = 0; i < 100000; i++)
    CHECK(heap[i] == 0, i);
  for (int i = 0; i < 100000; i++)
    heap[i] = 0x5a;
  /* Shrinking keeps the pages; growing again hands out zeroed bytes. */
  CHECK_EQ(sys1(ZG_SYS_brk, start + 50000), start + 50000);
  CHECK_EQ(sys1(ZG_SYS_brk, start + 60000), start + 60000);
  CHECK_EQ(heap[50000], 0);
  CHECK_EQ(heap[59999], 0);
  CHECK_EQ(heap[49999], 0x5a);

  /* An empty mapping is refused, through both mmap calls, with or without
     a hint; an empty munmap is refused and an empty mprotect succeeds. */
  CHECK_EQ(map(0, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS), -22);
  CHECK_EQ(map(0x40000000ul, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), -22);
  unsigned long block[6] = {0, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, (unsigned long)-1, 0};
  CHECK_EQ(sys1(ZG_SYS_mmap, block), -22);
  CHECK_EQ(sys2(ZG_SYS_munmap, start, 0), -22);
  CHECK_EQ(sys3(NR_mprotect, start, 0, PROT_READ), 0);
  long a = map(0, 3 * 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS);
  CHECK(!zg_is_error(a) && a % 8192 == 0, a);
  unsigned char *p = (unsigned char *)a;
  p[0] = 1;
  p[3 * 8192 - 1] = 2;
  CHECK_EQ(map(a + 4096, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), -22);
  CHECK_EQ(map(0xf7000000ul, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), -12);
  CHECK_EQ(sys3(NR_mprotect, a + 1, 8192, PROT_READ), -22);
  CHECK_EQ(sys3(NR_mprotect, a, 8192, PROT_READ), 0);
  CHECK_EQ(p[0], 1);
  /* A read-only page cannot take the kernel's writes. */
  CHECK_EQ(sys3(ZG_SYS_read, 0, p, 1), -14);
  CHECK_EQ(sys2(ZG_SYS_munmap, a + 100, 8192), -22);
  CHECK_EQ(sys2(ZG_SYS_munmap, 0xffffe000ul, 0x4000), -22);
  CHECK_EQ(sys2(ZG_SYS_munmap, a, 8192), 0);
  CHECK_EQ(sys3(NR_mprotect, a, 8192, PROT_READ), -12);
  CHECK_EQ(sys3(ZG_SYS_write, 1, p, 1), -14);

  /* mremap: shrink in place, then move while growing; the data goes along. */
  long b = sys5(NR_mremap, a + 8192, 2 * 8192, 8192, 0, 0);
  CHECK_EQ(b, a + 8192);
  long moved = sys5(NR_mremap, b, 8192, 5 * 8192, MREMAP_MAYMOVE, 0);
  CHECK(!zg_is_error(moved), moved);
  unsigned char *q = (unsigned char *)moved;
  q[5 * 8192 - 1] = 3;
  CHECK_EQ(q[5 * 8192 - 1], 3);
  CHECK_EQ(sys2(ZG_SYS_munmap, moved, 5 * 8192), 0);
  return finish();
}
