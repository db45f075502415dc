/* The pointers that memcpy, memset, memmove, strcpy and strcat return, at
   several lengths and alignments (the library's word loops and byte tails).
   The functions are called through volatile pointers so that the compiler
   cannot use its knowledge of the result instead of the returned value; each
   result is printed as an offset from the buffer it must equal. */
#include <stdio.h>
#include <string.h>

typedef void *(*copy_fn)(void *, const void *, size_t);
typedef void *(*fill_fn)(void *, int, size_t);
typedef char *(*str_fn)(char *, const char *);

static copy_fn volatile do_memcpy = memcpy;
static copy_fn volatile do_memmove = memmove;
static fill_fn volatile do_memset = memset;
static str_fn volatile do_strcpy = strcpy;
static str_fn volatile do_strcat = strcat;

static char buf[256], src[256];

static long offset(const void *p) { return (long)((const char *)p - buf); }

int main(void)
{
  static const size_t lengths[] = {0, 1, 3, 4, 7, 16, 33, 100};
  int failures = 0;
  for (int i = 0; i < 256; i++)
    src[i] = (char)('a' + i % 26);
  for (size_t k = 0; k < sizeof lengths / sizeof lengths[0]; k++) {
    size_t n = lengths[k];
    for (int align = 0; align < 4; align++) {
      char *d = buf + align;
      long c = offset(do_memcpy(d, src + 1, n));
      long s = offset(do_memset(d, 'x', n));
      long m = offset(do_memmove(d + 1, d, n));
      printf("n=%zu align=%d memcpy=%ld memset=%ld memmove=%ld\n", n, align, c, s, m);
      failures += c != align || s != align || m != align + 1;
    }
  }
  char *p = do_strcpy(buf + 1, "hello");
  char *q = do_strcat(p, ", world");
  printf("strcpy=%ld strcat=%ld text=%s\n", offset(p), offset(q), q);
  failures += p != buf + 1 || q != buf + 1 || strcmp(q, "hello, world") != 0;
  printf("%s\n", failures ? "FAILED" : "ok");
  return failures != 0;
}
