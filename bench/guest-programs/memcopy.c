/* Memory-bound copying: a buffer copied back and forth with the C
   library's memcpy, shifted in place with memmove, and copied by a 32-bit
   word loop, then summed.  Every step treats the bytes alike (the word
   loop's mask repeats one byte), so the result does not depend on the byte
   order.  Arguments: the buffer size in KiB (default 256)
   and the number of rounds (default 4). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
  size_t size = (size_t)(argc > 1 ? atol(argv[1]) : 256) * 1024;
  long rounds = argc > 2 ? atol(argv[2]) : 4, r;
  size_t words = size / 4, i;
  uint32_t *a = malloc(size + 64), *b = malloc(size + 64), x = 1234567u, sum = 2166136261u;
  const unsigned char *bytes;

  if (!a || !b) {
    printf("out of memory\n");
    return 1;
  }
  for (i = 0; i < size; i++) {
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    ((unsigned char *)a)[i] = (unsigned char)(x >> 11);
  }
  for (r = 0; r < rounds; r++) {
    memcpy(b, a, size);
    /* A shift of 1 to 7 bytes, so that the copy is misaligned on one side. */
    memmove((char *)b + 1 + r % 7, b, size - 8);
    for (i = 0; i < words; i++)
      a[i] = b[i] ^ (uint32_t)(unsigned char)(r + 1) * 0x01010101u;
  }
  for (i = 0, bytes = (const unsigned char *)a; i < size; i++)
    sum = (sum ^ bytes[i]) * 16777619u;
  printf("%zu KiB x %ld rounds: %08lx\n", size / 1024, rounds, (unsigned long)sum);
  free(a);
  free(b);
  return 0;
}
