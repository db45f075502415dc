/* String search: a text of pseudo-random words is searched for several
   patterns with Boyer-Moore-Horspool and with a naive scan (the counts must
   agree), and its lines and words are counted with the C library's memchr
   and a byte loop.  Argument: the text's size in KiB (default 64). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds a repeatable text from a fixed-seed xorshift generator, runs both searches over it for
   each pattern, then counts lines and words. Both searches count overlapping matches, so their
   totals can be compared directly. The match positions feed one hash that runs on across the
   patterns, so their order affects the last number printed. */
static const char *const vocabulary[] = {
  "the", "emulator", "translates", "blocks", "of", "guest", "code", "into", "host",
  "instructions", "and", "chains", "them", "together", "so", "that", "loops", "stay",
  "inside", "generated", "machine", "words", "coldfire", "register", "memory", "page",
  "cache", "lookup", "signal", "syscall", "thread", "stack"};

/* Needs m of at least 1, as an empty pattern would make each shift 0 and the loop would not
   advance. */
static long horspool(const char *text, long n, const char *pat, long m, uint32_t *where)
{
  long shift[256], i, count = 0;
  for (i = 0; i < 256; i++)
    shift[i] = m;
  /* The last character is left out, or its shift would be 0. For "the" this gives t 2 and h 1,
     while e keeps the full 3. */
  for (i = 0; i < m - 1; i++)
    shift[(unsigned char)pat[i]] = m - 1 - i;
  i = 0;
  while (i <= n - m) {
    long j = m - 1;
    while (j >= 0 && text[i + j] == pat[j])
      j--;
    if (j < 0) {
      count++;
      *where = (*where ^ (uint32_t)i) * 16777619u;
    }
    /* The shift depends on the text under the pattern's last position, after a match as well, so
       overlapping matches are still found. */
    i += shift[(unsigned char)text[i + m - 1]];
  }
  return count;
}

static long naive(const char *text, long n, const char *pat, long m)
{
  long i, count = 0;
  for (i = 0; i + m <= n; i++) {
    long j = 0;
    while (j < m && text[i + j] == pat[j])
      j++;
    count += j == m;
  }
  return count;
}

int main(int argc, char **argv)
{
  static const char *const patterns[] = {"the", "guest code", "emulator translates", "zz",
                                         "stack\nthe", "chains them together so"};
  long size = (argc > 1 ? atol(argv[1]) : 64) * 1024, n = 0, lines = 0, words = 0, i;
  /* The last word may start at size - 1; the longest, with its separator, takes 13 bytes, which
     the spare 64 cover. */
  char *text = malloc((size_t)size + 64);
  uint32_t x = 88172645u, where = 2166136261u;
  const char *p, *end;
  unsigned k;

  if (!text) {
    printf("out of memory\n");
    return 1;
  }
  while (n < size) {
    const char *w;
    x ^= x << 13; x ^= x >> 17; x ^= x << 5;
    w = vocabulary[x % (sizeof vocabulary / sizeof vocabulary[0])];
    memcpy(text + n, w, strlen(w));
    n += (long)strlen(w);
    text[n++] = (x >> 8) % 11 == 0 ? '\n' : ' ';
  }
  for (k = 0; k < sizeof patterns / sizeof patterns[0]; k++) {
    long m = (long)strlen(patterns[k]);
    long fast = horspool(text, n, patterns[k], m, &where);
    long slow = naive(text, n, patterns[k], m);
    printf("%-24.24s %ld%s\n", strchr(patterns[k], '\n') ? "stack<newline>the" : patterns[k], fast,
           fast == slow ? "" : " (naive scan disagrees)");
  }
  for (p = text, end = text + n; (p = memchr(p, '\n', (size_t)(end - p))) != NULL; p++)
    lines++;
  /* A word is counted at the separator that ends it, and the text has one after each word. */
  for (i = 0; i < n; i++)
    words += (text[i] == ' ' || text[i] == '\n') && i > 0 && text[i - 1] != ' ';
  printf("bytes %ld lines %ld words %ld positions %08lx\n", n, lines, words, (unsigned long)where);
  free(text);
  return 0;
}
