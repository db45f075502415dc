/* malloc-heavy work: blocks of many sizes (1 byte to a megabyte), each
   filled with a pattern of its own; realloc that grows and shrinks; frees in
   LIFO, FIFO and scattered order; calloc; a linked list and a hash table
   built and torn down.  Every block's contents are checked before it is
   freed, and a checksum of all the data is printed.  No address is
   printed, so the output is the same for any allocator. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { SLOTS = 200 };

#define XORSHIFT_SEED 0x2545f491u
#include "xorshift.h"

struct block {
  unsigned char *data;
  size_t size;
  uint32_t tag;
};

static struct block slots[SLOTS];
static uint32_t checksum = 0;
static unsigned long bad_blocks = 0, failures = 0;

static unsigned char pattern(uint32_t tag, size_t i)
{
  return (unsigned char)(tag + i * 31u + (i >> 8));
}

static void fill(struct block *b, size_t from)
{
  size_t i;
  for (i = from; i < b->size; i++)
    b->data[i] = pattern(b->tag, i);
}

/* Checks the block's bytes below limit and adds them to the checksum. */
static void check(const struct block *b, size_t limit)
{
  size_t i;
  for (i = 0; i < limit && i < b->size; i++) {
    if (b->data[i] != pattern(b->tag, i)) {
      bad_blocks++;
      return;
    }
    checksum = checksum * 33u + b->data[i];
  }
}

/* Sizes from a table of classes, so that tiny, page-sized and large blocks
   all occur. */
static size_t random_size(void)
{
  static const size_t classes[] = {1, 7, 16, 24, 100, 255, 512, 1000, 4096, 8191, 8192, 20000,
                                   65536, 131073};
  uint32_t r = next_random();
  size_t base = classes[r % (sizeof classes / sizeof classes[0])];
  return base + (r >> 16) % (base / 4 + 1);
}

static void allocate(struct block *b, size_t size)
{
  b->size = size;
  b->tag = next_random();
  b->data = malloc(size);
  if (!b->data) {
    failures++;
    b->size = 0;
    return;
  }
  fill(b, 0);
}

static void release(struct block *b)
{
  check(b, b->size);
  free(b->data);
  b->data = NULL;
  b->size = 0;
}

static void mixed_rounds(void)
{
  int round, i;
  for (round = 0; round < 3; round++) {
    for (i = 0; i < SLOTS; i++)
      allocate(&slots[i], random_size());
    /* scattered frees, then reuse of the holes */
    for (i = 0; i < SLOTS; i += 3)
      release(&slots[i]);
    for (i = 0; i < SLOTS; i += 3)
      allocate(&slots[i], random_size() / 2 + 1);
    /* realloc: grow or shrink, keeping the common prefix */
    for (i = 1; i < SLOTS; i += 2) {
      struct block *b = &slots[i];
      size_t new_size = next_random() % 2 ? b->size * 3 + 5 : b->size / 2 + 1;
      unsigned char *p = realloc(b->data, new_size);
      if (!p) {
        failures++;
        continue;
      }
      b->data = p;
      check(b, new_size < b->size ? new_size : b->size);
      b->size = new_size;
      fill(b, 0);
    }
    /* LIFO on even rounds, FIFO on odd ones */
    for (i = 0; i < SLOTS; i++)
      release(&slots[round % 2 ? i : SLOTS - 1 - i]);
  }
  printf("mixed rounds: checksum %08lx bad %lu failed %lu\n", (unsigned long)checksum,
         bad_blocks, failures);
}

static void large_blocks(void)
{
  size_t sizes[] = {1u << 20, 3u << 19, 2500000, 1u << 21};
  unsigned char *p[4];
  size_t i, j, zeros = 0;
  uint32_t sum = 0;
  for (i = 0; i < 4; i++) {
    p[i] = calloc(sizes[i], 1);
    if (!p[i]) {
      printf("calloc(%lu) failed\n", (unsigned long)sizes[i]);
      return;
    }
    for (j = 0; j < sizes[i]; j += 4093)
      zeros += p[i][j] == 0;
    memset(p[i], (int)(i + 1), sizes[i]);
  }
  p[1] = realloc(p[1], sizes[1] * 2);
  for (i = 0; i < 4; i++) {
    for (j = 0; j < sizes[i]; j += 1021)
      sum = sum * 7u + p[i][j];
    free(p[i]);
  }
  printf("large blocks: zero samples %lu sum %08lx\n", (unsigned long)zeros, (unsigned long)sum);
}

struct node {
  struct node *next;
  unsigned key;
  char name[12];
};

/* A chained hash table of small nodes: insert, look up, delete half. */
static void hash_table(void)
{
  enum { BUCKETS = 257, KEYS = 8000 };
  struct node **table = calloc(BUCKETS, sizeof *table);
  unsigned i, found = 0, removed = 0, left = 0;
  for (i = 0; i < KEYS; i++) {
    struct node *n = malloc(sizeof *n);
    n->key = i * 2654435761u;
    snprintf(n->name, sizeof n->name, "k%u", i);
    n->next = table[n->key % BUCKETS];
    table[n->key % BUCKETS] = n;
  }
  for (i = 0; i < KEYS; i += 7) {
    unsigned key = i * 2654435761u;
    struct node *n;
    char want[12];
    snprintf(want, sizeof want, "k%u", i);
    for (n = table[key % BUCKETS]; n; n = n->next)
      if (n->key == key && strcmp(n->name, want) == 0) {
        found++;
        break;
      }
  }
  for (i = 0; i < BUCKETS; i++) {
    struct node **link = &table[i];
    while (*link) {
      struct node *n = *link;
      if (n->key % 2) {
        *link = n->next;
        free(n);
        removed++;
      } else
        link = &n->next;
    }
  }
  for (i = 0; i < BUCKETS; i++)
    while (table[i]) {
      struct node *n = table[i];
      table[i] = n->next;
      left++;
      free(n);
    }
  free(table);
  printf("hash table: found %u removed %u left %u\n", found, removed, left);
}

/* A string that grows by realloc one piece at a time. */
static void growing_string(void)
{
  char *s = NULL;
  size_t length = 0, capacity = 0;
  unsigned i;
  uint32_t sum = 0;
  for (i = 0; i < 5000; i++) {
    char piece[16];
    int n = snprintf(piece, sizeof piece, "%u,", i * i);
    if (length + (size_t)n + 1 > capacity) {
      capacity = capacity ? capacity + capacity / 2 : 8;
      if (capacity < length + (size_t)n + 1)
        capacity = length + (size_t)n + 1;
      s = realloc(s, capacity);
    }
    memcpy(s + length, piece, (size_t)n + 1);
    length += (size_t)n;
  }
  for (i = 0; i < length; i++)
    sum = sum * 31u + (unsigned char)s[i];
  printf("growing string: length %lu sum %08lx tail %s\n", (unsigned long)length,
         (unsigned long)sum, s + length - 18);
  free(s);
}

int main(void)
{
  mixed_rounds();
  large_blocks();
  hash_table();
  growing_string();
  return 0;
}
