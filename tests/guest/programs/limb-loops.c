/* Loops whose likely way is the taken side of a branch: multi-limb products
   built from 16-bit halves, whose rare carry of the middle sum is a branch
   over one addition right after a compare (as portable bignum code has it),
   and walks of a linked list that look for a key and move what they find to
   the front, whose rare hit leaves the loop.  Products of random and of
   all-ones limbs (every carry taken), and keys that are missing, at the
   head, deep in the list and at its end.  Prints checksums that are the
   same on any host. */
#include <stdint.h>
#include <stdio.h>

#define XORSHIFT_SEED 0x6a09e667u
#include "xorshift.h"

enum { LIMBS = 24, NODES = 150 };

/* high:low := u * v, from four 16-bit products. */
#define MUL_HALVES(high, low, u, v)                                                                 \
  do {                                                                                              \
    uint32_t ul_ = (u) & 0xFFFF, uh_ = (u) >> 16, vl_ = (v) & 0xFFFF, vh_ = (v) >> 16;              \
    uint32_t x0_ = ul_ * vl_, x1_ = ul_ * vh_, x2_ = uh_ * vl_, x3_ = uh_ * vh_;                    \
    x1_ += x0_ >> 16;                                                                               \
    x1_ += x2_;                                                                                     \
    if (x1_ < x2_)                                                                                  \
      x3_ += 0x10000;                                                                               \
    (high) = x3_ + (x1_ >> 16);                                                                     \
    (low) = (x1_ << 16) + (x0_ & 0xFFFF);                                                           \
  } while (0)

/* r += u * v over n limbs; returns the carry out. */
static uint32_t __attribute__((noinline)) addmul_1(uint32_t *r, const uint32_t *u, int n, uint32_t v)
{
  uint32_t carry = 0;
  do {
    uint32_t high, low;
    MUL_HALVES(high, low, *u++, v);
    low += carry;
    carry = (low < carry) + high;
    uint32_t old = *r;
    low += old;
    carry += low < old;
    *r++ = low;
  } while (--n != 0);
  return carry;
}

struct node {
  struct node *next;
  int16_t key, value;
};

/* The node with key, moved to the front of the list at *head; or none. */
static struct node *__attribute__((noinline)) find_to_front(struct node **head, int16_t key)
{
  struct node *prev = 0, *n = *head;
  while (n && n->key != key) {
    prev = n;
    n = n->next;
  }
  if (n && prev) {
    prev->next = n->next;
    n->next = *head;
    *head = n;
  }
  return n;
}

static uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 0x01000193u; }

static uint32_t products(int all_ones)
{
  uint32_t a[LIMBS], b[LIMBS], r[2 * LIMBS] = {0}, h = 0x811c9dc5u;
  for (int i = 0; i < LIMBS; i++) {
    a[i] = all_ones ? 0xFFFFFFFFu : next_random();
    b[i] = all_ones ? 0xFFFFFFFFu : next_random();
  }
  for (int i = 0; i < LIMBS; i++)
    r[i + LIMBS] = addmul_1(r + i, a, LIMBS, b[i]);
  for (int i = 0; i < 2 * LIMBS; i++)
    h = mix(h, r[i]);
  return h;
}

static uint32_t walks(void)
{
  static struct node nodes[NODES];
  struct node *head = 0;
  for (int i = NODES - 1; i >= 0; i--) {
    nodes[i].key = (int16_t)(i * 37 % 1000);
    nodes[i].value = (int16_t)(i * 11);
    nodes[i].next = head;
    head = &nodes[i];
  }
  uint32_t h = 0x811c9dc5u;
  for (int round = 0; round < 400; round++) {
    int16_t key;
    switch (round % 4) {
    case 0: key = (int16_t)(next_random() % 1000); break;          /* often missing */
    case 1: key = head->key; break;                                 /* the head */
    case 2: key = nodes[next_random() % NODES].key; break;          /* anywhere */
    default: key = nodes[(round * 7) % NODES].key; break;
    }
    struct node *n = find_to_front(&head, key);
    h = mix(h, n ? (uint32_t)(uint16_t)n->value : 0xFFFFu);
  }
  for (struct node *n = head; n; n = n->next)
    h = mix(h, (uint32_t)(uint16_t)n->key);
  return h;
}

int main(void)
{
  for (int k = 0; k < 3; k++)
    printf("products %d: %08lx\n", k, (unsigned long)products(k == 2));
  printf("walks: %08lx\n", (unsigned long)walks());
  return 0;
}
