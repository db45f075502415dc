/* Strings and sorting: qsort of integers, strings and records (with keys
   that give a total order, so that the result does not depend on the
   sort's stability), bsearch, the string.h functions on overlapping and
   unaligned buffers, strtok, strtol/strtoul in several bases, sprintf and
   sscanf round trips, and ctype.  Error texts (strerror) and addresses are
   left out: they are the library's own. */
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define XORSHIFT_SEED 88172645u
#include "xorshift.h"

static int compare_ints(const void *a, const void *b)
{
  int x = *(const int *)a, y = *(const int *)b;
  return (x > y) - (x < y);
}

/* qsort passes pointers to the array's elements, which are themselves char pointers, hence the one
   dereference before strcmp. */
static int compare_strings(const void *a, const void *b)
{
  return strcmp(*(char *const *)a, *(char *const *)b);
}

struct record {
  char name[16];
  short age;
  long long score;
};

/* By age descending, then name, then score. */
static int compare_records(const void *a, const void *b)
{
  const struct record *x = a, *y = b;
  int c;
  /* Both shorts are promoted to int, so this difference cannot overflow; y minus x puts the higher
     age first. */
  if (x->age != y->age)
    return y->age - x->age;
  c = strcmp(x->name, y->name);
  if (c)
    return c;
  /* The scores are compared, not subtracted: a long long difference cut down to int could lose its
     sign. */
  return (x->score > y->score) - (x->score < y->score);
}

static void sort_integers(void)
{
  enum { COUNT = 5000 };
  static int a[COUNT];
  int i, sorted = 1, hits = 0;
  long long sum = 0;
  for (i = 0; i < COUNT; i++)
    a[i] = (int)(next_random() % 200001u) - 100000;
  qsort(a, COUNT, sizeof a[0], compare_ints);
  for (i = 1; i < COUNT; i++)
    sorted &= a[i - 1] <= a[i];
  /* The weight depends on the position, so elements in the wrong place change the sum. It can
     reach billions, hence the long long. */
  for (i = 0; i < COUNT; i++)
    sum += (long long)a[i] * (i % 13);
  /* Only whether a key is found is counted, because bsearch may return any one of several equal
     elements. */
  for (i = -100000; i <= 100000; i += 997)
    hits += bsearch(&i, a, COUNT, sizeof a[0], compare_ints) != NULL;
  printf("ints: sorted %d first %d median %d last %d weighted %lld bsearch hits %d\n", sorted,
         a[0], a[COUNT / 2], a[COUNT - 1], sum, hits);
  /* already sorted, reversed and all-equal inputs */
  for (i = 0; i < COUNT; i++)
    a[i] = COUNT - i;
  /* The input was 5000 down to 1, so the line printed next shows 1 2 5000. */
  qsort(a, COUNT, sizeof a[0], compare_ints);
  printf("reversed: %d %d %d;", a[0], a[1], a[COUNT - 1]);
  for (i = 0; i < COUNT; i++)
    a[i] = 7;
  qsort(a, COUNT, sizeof a[0], compare_ints);
  printf(" equal: %d %d\n", a[0], a[COUNT - 1]);
}

static void sort_strings(void)
{
  enum { COUNT = 400 };
  static char storage[COUNT][12];
  char *words[COUNT];
  int i, j, sorted = 1;
  uint32_t sum = 0;
  for (i = 0; i < COUNT; i++) {
    /* At most 10 letters, one digit and the terminator fill the 12 bytes of a slot exactly. A
       longer word would lose its digit. */
    int length = 1 + (int)(next_random() % 10);
    for (j = 0; j < length; j++)
      storage[i][j] = (char)('a' + next_random() % 26);
    storage[i][length] = 0;
    snprintf(storage[i] + length, sizeof storage[i] - (size_t)length, "%d", i % 10);
    words[i] = storage[i];
  }
  /* Only the pointers move; the texts stay in storage. Equal words have the same characters, so
     their relative order does not affect the checksum below. */
  qsort(words, COUNT, sizeof words[0], compare_strings);
  for (i = 1; i < COUNT; i++)
    sorted &= strcmp(words[i - 1], words[i]) <= 0;
  for (i = 0; i < COUNT; i++)
    for (j = 0; words[i][j]; j++)
      sum = sum * 131u + (unsigned char)words[i][j];
  printf("strings: sorted %d first %s last %s sum %08lx\n", sorted, words[0], words[COUNT - 1],
         (unsigned long)sum);
}

static void sort_records(void)
{
  static const char *const names[] = {"ada", "brian", "carol", "dennis", "edsger", "frances",
                                      "grace", "hedy"};
  struct record r[64];
  int i;
  for (i = 0; i < 64; i++) {
    snprintf(r[i].name, sizeof r[i].name, "%s%d", names[next_random() % 8], i % 3);
    r[i].age = (short)(20 + next_random() % 5);
    /* Scores run from -500000000000 to 499000006993, well outside 32 bits, so the last sort key
       needs a real 64-bit compare. */
    r[i].score = (long long)(next_random() % 1000) * 1000000007LL - 500000000000LL;
  }
  qsort(r, 64, sizeof r[0], compare_records);
  printf("records:");
  for (i = 0; i < 64; i += 9)
    printf(" %s/%d/%lld", r[i].name, r[i].age, r[i].score);
  printf("\n");
}

/* The memory functions at every alignment and overlap of small buffers. */
static void memory_functions(void)
{
  unsigned char a[96], b[96];
  int offset, length, shift, bad = 0;
  uint32_t sum = 0;
  for (offset = 0; offset < 8; offset++)
    for (length = 0; length < 40; length += 3)
      for (shift = -5; shift <= 5; shift++) {
        /* from is 24..31 and to is 19..36. With at most 39 bytes the highest index touched is 74,
           inside the arrays. */
        int i, from = 24 + offset, to = from + shift;
        for (i = 0; i < 96; i++)
          a[i] = b[i] = (unsigned char)(i * 7 + 1);
        memmove(a + to, a + from, (size_t)length);
        /* The reference move goes byte by byte, and only one of the two loops runs. When moving up
           it must start at the end: with shift 2 and length 3, an ascending loop would overwrite
           b[from + 2] in its first step, before the third step reads it. */
        for (i = length - 1; i >= 0 && shift > 0; i--)
          b[to + i] = b[from + i];
        for (i = 0; i < length && shift <= 0; i++)
          b[to + i] = b[from + i];
        /* Comparing the whole arrays also catches bytes written outside the destination. */
        bad += memcmp(a, b, sizeof a) != 0;
        memset(a + offset, 0xA5, (size_t)length);
        for (i = 0; i < 96; i++)
          sum = sum * 3u + a[i];
        /* The destination starts at 40..50 and ends at index 88 at the latest. Source and
           destination are different arrays, so memcpy's ban on overlap is kept. */
        memcpy(b + 40 + shift + 5, a + offset, (size_t)length);
        bad += memcmp(b + 40 + shift + 5, a + offset, (size_t)length) != 0;
      }
  {
    const char text[] = "the quick brown fox jumps over the lazy dog";
    /* The z is at offset 37. The last memcmp is positive because bytes compare as unsigned, 255
       against 1. */
    printf("memory: bad %d sum %08lx memchr %d memcmp %d %d\n", bad, (unsigned long)sum,
           (int)((const char *)memchr(text, 'z', sizeof text) - text),
           memcmp("abc", "abd", 3) < 0, memcmp("\xff", "\x01", 1) > 0);
  }
}

static void string_functions(void)
{
  char buffer[128], copy[128], *token, *p;
  const char *text = "alpha, beta;gamma  delta,,epsilon";
  const char *volatile more = "ghijkl";
  int count = 0;
  strcpy(buffer, text);
  printf("strlen %d strchr %s strrchr %s strstr %s strpbrk %s strspn %d strcspn %d\n",
         (int)strlen(buffer), strchr(buffer, 'b'), strrchr(buffer, 'a'), strstr(buffer, "gam"),
         strpbrk(buffer, ";,"), (int)strspn(buffer, "abhlp"), (int)strcspn(buffer, " ;"));
  printf("strtok:");
  /* strtok overwrites delimiters in buffer with zeros, so the searches above have to come first.
     Runs such as ",," count as one separator, which gives five tokens. */
  for (token = strtok(buffer, ", ;"); token; token = strtok(NULL, ", ;"), count++)
    printf(" [%s]", token);
  printf(" count %d\n", count);
  memset(copy, 'x', sizeof copy);
  /* strncpy fills the rest of its 10 bytes with zeros, so copy[5] and copy[9] are 0 while copy[10]
     keeps its 'x'. */
  strncpy(copy, "short", 10);
  printf("strncpy pads %d %d %c;", copy[5], copy[9], copy[10]);
  strcpy(copy, "abc");
  strcat(copy, "def");
  /* strncat adds its own terminator after the three characters, giving "abcdefghi". */
  strncat(copy, more, 3);
  printf(" cat %s; cmp %d %d %d %d; ncmp %d\n", copy, strcmp("abc", "abd") < 0,
         strcmp("abc", "abc") == 0, strcmp("b", "abc") > 0, strcmp("\xe9", "e") > 0,
         strncmp("abcdef", "abcxyz", 3) == 0);
  /* The copy is taken from text because strtok has cut buffer into pieces. */
  p = strdup(text);
  for (count = 0; p[count]; count++)
    p[count] = (char)toupper((unsigned char)p[count]);
  printf("upper %s; ctype", p);
  free(p);
  /* The ctype functions may return any nonzero value for true; comparing with 0 makes the output
     the same for every library. */
  for (count = 0; count < 128; count += 9)
    printf(" %d%d%d%d%d", isalpha(count) != 0, isdigit(count) != 0, isspace(count) != 0,
           ispunct(count) != 0, isxdigit(count) != 0);
  printf("\n");
}

/* strtol and strtoul within the range of a 32-bit long (long is wider on
   some hosts); the 64-bit bounds and overflows through strtoll/strtoull. */
static void number_conversions(void)
{
  /* Base 0 takes the base from the prefix, so "0777" is 511. "0x7g" stops at the g with 3
     characters used; "" and "-" have no digits and use 0. */
  static const struct {
    const char *text;
    int base;
  } cases[] = {{"12345", 10},   {"-0x1F", 16},      {"0x1F", 0},          {"0777", 0},
               {"z", 36},       {"2147483647", 10}, {"-2147483648", 10}, {"  +42abc", 10},
               {"101101", 2},   {"", 10},           {"-", 10},           {"0x7g", 16}};
  static const char *const wide[] = {"9223372036854775807", "9223372036854775808",
                                     "-9223372036854775808", "-9223372036854775809",
                                     "18446744073709551615", "18446744073709551616", "-1"};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    char *end;
    long v;
    errno = 0;
    v = strtol(cases[i].text, &end, cases[i].base);
    /* The cast keeps the low 32 bits, so "-0x1F" prints 4294967265 whether long has 32 or 64 bits. */
    printf("strtol(\"%s\",%d)=%ld used %d ul=%u\n", cases[i].text, cases[i].base, v,
           (int)(end - cases[i].text), (unsigned)strtoul(cases[i].text, NULL, cases[i].base));
  }
  for (i = 0; i < sizeof wide / sizeof wide[0]; i++) {
    long long ll;
    unsigned long long ull;
    int range_ll, range_ull;
    /* A successful conversion does not reset errno, so it is cleared before each call; otherwise
       an earlier ERANGE would be reported again. */
    errno = 0;
    ll = strtoll(wide[i], NULL, 10);
    range_ll = errno == ERANGE;
    errno = 0;
    /* strtoull accepts a minus sign and negates in unsigned arithmetic: "-1" gives
       18446744073709551615 without ERANGE. */
    ull = strtoull(wide[i], NULL, 10);
    range_ull = errno == ERANGE;
    printf("strtoll(\"%s\")=%lld erange %d ull=%llu erange %d\n", wide[i], ll, range_ll, ull,
           range_ull);
  }
  printf("atoi %d atol %ld\n", atoi(" -17x"), atol("+123456"));
}

static void formatted_round_trips(void)
{
  char text[200];
  int n, i1, i2, count;
  unsigned u;
  long long ll;
  char word[20], c;
  double d;
  float f;
  volatile size_t small = 8;
  n = snprintf(text, sizeof text, "[%5d|%-5d|%05d|%+d|%x|%#X|%o|%#o|%c|%10.4s|%-8s|%lld|%llx|%%]",
               42, -42, 42, 42, 48879u, 48879u, 8u, 8u, 'Q', "truncated", "left", -1234567890123LL,
               0xfedcba9876543210ull);
  printf("snprintf %d: %s\n", n, text);
  /* With size 8 this stores "much to" and a terminator, but returns 13, the length of the full
     text. */
  n = snprintf(text, small, "%s", "much too long");
  printf("truncated %d: %s\n", n, text);
  /* %i reads the 0x prefix and yields -42. %19s leaves room for the terminator in word, and the
     space before %c skips the blank ahead of X. */
  count = sscanf("  17 -0x2a 4294967295 word X -98765432109 3.25 -1.5e-3", "%d %i %u %19s %c %lld %lf %f",
                 &i1, &i2, &u, word, &c, &ll, &d, &f);
  printf("sscanf %d: %d %d %u %s %c %lld %.4f %.6f\n", count, i1, i2, u, word, c, ll, d, (double)f);
  /* %n stores the characters consumed so far, 6 here, and is not counted in the result, which is
     2. */
  count = sscanf("12:34:56", "%d:%d:%n", &i1, &i2, &n);
  printf("sscanf %d: %d %d consumed %d\n", count, i1, i2, n);
  /* Text that does not match gives 0 conversions, while an input that ends before the first
     conversion gives EOF. */
  count = sscanf("abc", "%d", &i1);
  printf("sscanf no match %d, empty %d\n", count, sscanf("", "%d", &i1));
  count = sscanf("key=value;rest", "%[^=]=%[^;]", text, word);
  printf("scanset %d: %s %s\n", count, text, word);
}

int main(void)
{
  sort_integers();
  sort_strings();
  sort_records();
  memory_functions();
  string_functions();
  number_conversions();
  formatted_round_trips();
  return 0;
}
