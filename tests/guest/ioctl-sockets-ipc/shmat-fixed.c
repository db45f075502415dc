/* shmat at a fixed address: refused over the process's own mappings, whole
   or in part, which stay as they were; allowed into a hole; over a mapping
   only with SHM_REMAP, which replaces it. The same source runs on the host. */
#include <stdio.h>

#include "kernel-calls.h"

enum { UNIT = 16384 };

int main(void)
{
  /* Three units: mapped, a hole, mapped. */
  long base = k_mmap(3 * UNIT);
  if (base < 0 && base > -4096)
    return 1;
  char *a = (char *)base;
  a[0] = 'X';
  a[UNIT - 1] = 'Y';
  k_munmap(base + UNIT, UNIT);
  long id = k_shmget(UNIT);
  if (id < 0)
    return 2;

  long r = k_shmat(id, base, 0);
  printf("over a mapping: %ld; kept %c%c\n", r, a[0], a[UNIT - 1]);
  r = k_shmat(id, base + UNIT / 2, 0);
  printf("half over a mapping: %ld; kept %c\n", r, a[UNIT - 1]);
  r = k_shmat(id, base + UNIT, 0);
  printf("into the hole: at offset %ld\n", r - base);
  if (r == base + UNIT) {
    ((char *)r)[0] = 'S';
    printf("detach: %ld\n", k_shmdt(r));
  }
  r = k_shmat(id, base, K_SHM_REMAP);
  printf("over a mapping with SHM_REMAP: at offset %ld, first byte %c\n", r - base, a[0]);
  if (r == base) {
    printf("detach: %ld\n", k_shmdt(r));
    int p[2];
    k_pipe(p);
    printf("the replaced mapping after the detach: %ld\n", k_write(p[1], a, 1));
  }
  printf("the third unit: %ld\n", k_shmat(id, base + 2 * UNIT, 0));
  k_shmrm(id);
  return 0;
}
