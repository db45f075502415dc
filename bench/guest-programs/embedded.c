/* A mixed embedded workload, in rounds that each feed on the last one's
   CRC: a linked list of records searched by key and value and reversed, small
   16-bit matrix arithmetic (product, add, scale by a vector, bit fields of the
   results), and a table-driven state machine that classifies the tokens of a
   text (integers, hex, decimals, exponents, names, bad tokens).  A CRC-16
   over every result chains the rounds.  Each round checks itself (the list
   reversed twice is the original, the product against a transposed
   computation, the token counts against the separators).  Argument: the
   number of rounds (default 2000).  Prints the totals, the CRC and "ok". */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Each round makes a 16-bit seed from the running CRC and the round number, hands it to list_work,
   matrix_work and scan_work, and folds their three 32-bit results back into the CRC, so a wrong
   result also changes the inputs of the rounds after it. The three rebuild their static data (node
   pool, matrices, text) from the seed and do not depend on each other. classes_init must run
   before the first scan. Failed checks do not stop the run; they are counted in failures, which
   decides the exit status. */
#define LIST_SIZE 96
#define MATRIX 10
#define TEXT_SIZE 1024

/* Works bit by bit, most significant first, without a table: the byte enters at the top, and each
   1 shifted out xors in the polynomial 0x1021. From crc 0, byte 1 gives 0x0100, seven shifts make
   it 0x8000, and the eighth leaves 0x1021. */
static uint16_t crc_byte(uint16_t crc, uint8_t byte)
{
  int i;
  crc ^= (uint16_t)byte << 8;
  for (i = 0; i < 8; i++)
    crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
  return crc;
}

/* The bytes go in most significant first by shifts, so the CRC does not depend on the host's byte
   order. */
static uint16_t crc_u32(uint16_t crc, uint32_t value)
{
  crc = crc_byte(crc, (uint8_t)(value >> 24));
  crc = crc_byte(crc, (uint8_t)(value >> 16));
  crc = crc_byte(crc, (uint8_t)(value >> 8));
  return crc_byte(crc, (uint8_t)value);
}

static int failures;

/* Only the first ten failures are printed, but each one is counted. */
static void check(int ok, const char *what, long round)
{
  if (!ok && failures++ < 10)
    printf("FAIL: %s in round %ld\n", what, round);
}

/* ---- linked list ------------------------------------------------------- */

typedef struct Node {
  struct Node *next;
  int16_t key;
  int16_t value;
} Node;

static Node pool[LIST_SIZE];

/* Links the nodes from the last to the first, so the list starts at pool[0] with keys rising from
   0 to 95. All fields are rewritten, which discards whatever the previous round left in the pool. */
static Node *list_build(uint16_t seed)
{
  Node *head = NULL;
  int i;
  for (i = LIST_SIZE - 1; i >= 0; i--) {
    pool[i].key = (int16_t)i;
    pool[i].value = (int16_t)((seed ^ (i * 0x9e37)) & 0x7fff);
    pool[i].next = head;
    head = &pool[i];
  }
  return head;
}

static Node *list_reverse(Node *head)
{
  Node *prev = NULL;
  while (head) {
    Node *next = head->next;
    head->next = prev;
    prev = head;
    head = next;
  }
  return prev;
}

static const Node *list_find_key(const Node *n, int16_t key)
{
  while (n && n->key != key)
    n = n->next;
  return n;
}

/* Compares only the low byte, so value must be 0 to 255. Within one list these bytes all differ,
   because 0x37 is odd and i stays below 256; at most one node matches. */
static const Node *list_find_value(const Node *n, int16_t value)
{
  while (n && (n->value & 0xff) != value)
    n = n->next;
  return n;
}

static uint32_t list_work(uint16_t seed, long round)
{
  Node *head = list_build(seed), *n;
  uint32_t sum = 0, order = 0;
  int i, found = 0, missed = 0;
  for (i = 0; i < 16; i++) {
    /* The modulus is 8 above the list size so that some searches walk the whole list and miss:
       with seed 0, i = 14 gives 518 % 104 = 102, which is no key. */
    int16_t key = (int16_t)((seed + i * 37) % (LIST_SIZE + 8));
    const Node *k = list_find_key(head, key);
    const Node *v = list_find_value(head, (int16_t)((seed >> 3) + i) & 0xff);
    if (k) {
      found++;
      sum += (uint32_t)(uint16_t)k->value;
    } else {
      missed++;
    }
    if (v)
      sum += (uint32_t)v->key << 8;
  }
  check(found + missed == 16, "list search count", round);
  head = list_reverse(head);
  /* Hashes the keys in list order. They run from 95 down to 0 whatever the seed, so a sound list
     gives the same order value in each round. */
  for (n = head, i = 0; n; n = n->next, i++)
    order = order * 31 + (uint32_t)n->key;
  check(head->key == LIST_SIZE - 1 && i == LIST_SIZE, "reversed list", round);
  head = list_reverse(head);
  /* Stops at the first key out of place, so i reaches LIST_SIZE only if the original order is
     back. */
  for (n = head, i = 0; n; n = n->next, i++)
    if (n->key != i)
      break;
  check(i == LIST_SIZE, "list reversed twice", round);
  return sum ^ order ^ (uint32_t)found;
}

/* ---- small matrices ----------------------------------------------------- */

typedef int16_t Matrix[MATRIX][MATRIX];

static Matrix ma, mb;
static int32_t mc[MATRIX][MATRIX], mt[MATRIX][MATRIX];

/* ma gets values from -100 to 100 and mb from -30 to 30. These small ranges keep the later 32-bit
   sums far from overflow. Setting the lowest bit makes seeds 2 and 3 fill alike; the seed & 7
   added to ma afterwards tells them apart. */
static void matrix_fill(uint16_t seed)
{
  int i, j;
  uint32_t x = seed | 1;
  for (i = 0; i < MATRIX; i++)
    for (j = 0; j < MATRIX; j++) {
      x = x * 1103515245u + 12345u;
      ma[i][j] = (int16_t)((x >> 16) % 201) - 100;
      mb[i][j] = (int16_t)((x >> 8) % 61) - 30;
    }
}

static void matrix_add_const(Matrix m, int16_t c)
{
  int i, j;
  for (i = 0; i < MATRIX; i++)
    for (j = 0; j < MATRIX; j++)
      m[i][j] = (int16_t)(m[i][j] + c);
}

static void matrix_mul(int32_t out[MATRIX][MATRIX], const Matrix a, const Matrix b)
{
  int i, j, k;
  for (i = 0; i < MATRIX; i++)
    for (j = 0; j < MATRIX; j++) {
      int32_t s = 0;
      for (k = 0; k < MATRIX; k++)
        s += (int32_t)a[i][k] * b[k][j];
      out[i][j] = s;
    }
}

/* The transpose of A*B as B'*A', computed column by column. */
static void matrix_mul_transposed(int32_t out[MATRIX][MATRIX], const Matrix a, const Matrix b)
{
  int i, j, k;
  for (j = 0; j < MATRIX; j++)
    for (i = 0; i < MATRIX; i++) {
      int32_t s = 0;
      /* Summing backwards changes the order of the memory accesses but not the result, as integer
         sums are exact. */
      for (k = MATRIX - 1; k >= 0; k--)
        s += (int32_t)b[k][j] * a[i][k];
      out[j][i] = s;
    }
}

/* Multiplies m by v and adds up a bit field of each row's sum instead of the sum itself. With an
   arithmetic right shift, s = -5 gives -2, whose low seven bits are 126, plus 0x100 for the sign:
   382. */
static uint32_t matrix_vector_bits(const int32_t m[MATRIX][MATRIX], const int16_t *v)
{
  uint32_t acc = 0;
  int i, j;
  for (i = 0; i < MATRIX; i++) {
    int32_t s = 0;
    for (j = 0; j < MATRIX; j++)
      s += m[i][j] * v[j];
    /* bits 2..8 and the sign, as a fixed-point result would be read */
    acc += (uint32_t)((s >> 2) & 0x7f) + (s < 0 ? 0x100u : 0u);
  }
  return acc;
}

static uint32_t matrix_work(uint16_t seed, long round)
{
  int16_t v[MATRIX];
  int i, j, same = 1;
  uint32_t r;
  matrix_fill(seed);
  matrix_add_const(ma, (int16_t)(seed & 7));
  matrix_mul(mc, (const int16_t(*)[MATRIX])ma, (const int16_t(*)[MATRIX])mb);
  matrix_mul_transposed(mt, (const int16_t(*)[MATRIX])ma, (const int16_t(*)[MATRIX])mb);
  /* mt holds the transpose, hence the swapped indices; one mismatch clears same for good. */
  for (i = 0; i < MATRIX; i++)
    for (j = 0; j < MATRIX; j++)
      same &= mc[i][j] == mt[j][i];
  check(same, "matrix product against its transpose", round);
  for (i = 0; i < MATRIX; i++)
    v[i] = (int16_t)(ma[i][i] - mb[MATRIX - 1 - i][i]);
  r = matrix_vector_bits((const int32_t(*)[MATRIX])mc, v);
  /* v was taken from mb before this change, so the second product uses new factors in swapped
     order with the old vector. */
  matrix_add_const(mb, -3);
  matrix_mul(mc, (const int16_t(*)[MATRIX])mb, (const int16_t(*)[MATRIX])ma);
  return r * 7 + matrix_vector_bits((const int32_t(*)[MATRIX])mc, v);
}

/* ---- state machine over a text ------------------------------------------ */

enum Class { C_DIGIT, C_HEXLETTER, C_LETTER, C_X, C_SIGN, C_DOT, C_E, C_SEP, C_OTHER, CLASSES };
enum State { S_START, S_ZERO, S_INT, S_HEX0, S_HEX, S_SIGN, S_DOT, S_FRAC, S_EXP, S_EXPSIGN, S_EXPNUM,
             S_NAME, S_BAD, STATES };
enum Kind { K_INT, K_HEX, K_DECIMAL, K_EXPONENT, K_NAME, K_BAD, KINDS };

static uint8_t char_class[256];
/* Columns are positional and must follow the order of enum Class. S_BAD holds until a separator.
   'e' has a class of its own because it is a hex digit, a letter and an exponent mark: "6.02e23"
   goes through S_INT, S_DOT, S_FRAC, S_EXP and S_EXPNUM, while in "0xBEEF" it stays in S_HEX. */
static const uint8_t transitions[STATES][CLASSES] = {
  /*            digit    hexl    letter   x        sign       dot     e        sep      other */
  [S_START] = {S_INT, S_NAME, S_NAME, S_NAME, S_SIGN, S_DOT, S_NAME, S_START, S_BAD},
  [S_ZERO] = {S_INT, S_BAD, S_BAD, S_HEX0, S_BAD, S_DOT, S_EXP, S_START, S_BAD},
  [S_INT] = {S_INT, S_BAD, S_BAD, S_BAD, S_BAD, S_DOT, S_EXP, S_START, S_BAD},
  [S_HEX0] = {S_HEX, S_HEX, S_BAD, S_BAD, S_BAD, S_BAD, S_HEX, S_START, S_BAD},
  [S_HEX] = {S_HEX, S_HEX, S_BAD, S_BAD, S_BAD, S_BAD, S_HEX, S_START, S_BAD},
  [S_SIGN] = {S_INT, S_BAD, S_BAD, S_BAD, S_BAD, S_DOT, S_BAD, S_START, S_BAD},
  [S_DOT] = {S_FRAC, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_START, S_BAD},
  [S_FRAC] = {S_FRAC, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_EXP, S_START, S_BAD},
  [S_EXP] = {S_EXPNUM, S_BAD, S_BAD, S_BAD, S_EXPSIGN, S_BAD, S_BAD, S_START, S_BAD},
  [S_EXPSIGN] = {S_EXPNUM, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_START, S_BAD},
  [S_EXPNUM] = {S_EXPNUM, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_START, S_BAD},
  [S_NAME] = {S_NAME, S_NAME, S_NAME, S_NAME, S_BAD, S_BAD, S_NAME, S_START, S_BAD},
  [S_BAD] = {S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_BAD, S_START, S_BAD},
};
/* The kind of token that a state ends, when a separator follows; S_START
   ends none. */
static const int8_t accepted[STATES] = {
  [S_START] = -1, [S_ZERO] = K_INT, [S_INT] = K_INT, [S_HEX0] = K_BAD, [S_HEX] = K_HEX,
  [S_SIGN] = K_BAD, [S_DOT] = K_BAD, [S_FRAC] = K_DECIMAL, [S_EXP] = K_BAD, [S_EXPSIGN] = K_BAD,
  [S_EXPNUM] = K_EXPONENT, [S_NAME] = K_NAME, [S_BAD] = K_BAD};

static char text[TEXT_SIZE + 1];

static void classes_init(void)
{
  int c;
  for (c = 0; c < 256; c++)
    char_class[c] = C_OTHER;
  for (c = '0'; c <= '9'; c++)
    char_class[c] = C_DIGIT;
  for (c = 'a'; c <= 'z'; c++)
    char_class[c] = char_class[c - 'a' + 'A'] = c <= 'f' ? C_HEXLETTER : C_LETTER;
  /* These must come after the letter loop, which has already put x and e into the general letter
     classes. */
  char_class['x'] = char_class['X'] = C_X;
  char_class['e'] = char_class['E'] = C_E;
  char_class['+'] = char_class['-'] = C_SIGN;
  char_class['.'] = C_DOT;
  char_class[','] = char_class[' '] = char_class['\n'] = C_SEP;
}

static const char *const pieces[] = {"0", "17", "-42", "0x1f", "0xBEEF", "3.25", "-.5", "6.02e23", "1e-9",
                                     "name", "xval", "r2d2", "1x2", "0x", "+", "9.", "4e+", "..", "a-b",
                                     "#", "beef", "12345678"};

/* Tokens separated by ',', ' ' or newlines; returns the number of tokens. */
static int text_build(uint16_t seed)
{
  /* The xorshift steps below would leave a zero state at zero; the + 1 makes seed 0 start from 1. */
  uint32_t x = seed * 2654435761u + 1;
  int len = 0, tokens = 0;
  for (;;) {
    const char *p;
    int n;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = pieces[x % (sizeof pieces / sizeof pieces[0])];
    n = (int)strlen(p);
    /* Counts the separator too, so len never exceeds TEXT_SIZE and the terminator fits in the
       extra byte of text. */
    if (len + n + 1 > TEXT_SIZE)
      break;
    memcpy(text + len, p, (size_t)n);
    len += n;
    /* Picks one of four characters by two bits of x; the space is there twice and so comes up
       twice as often. */
    text[len++] = ",  \n"[(x >> 8) & 3];
    tokens++;
  }
  text[len] = '\0';
  return tokens;
}

static uint32_t scan_work(uint16_t seed, long round)
{
  int counts[KINDS] = {0};
  int expected = text_build(seed), total = 0, k;
  /* Unsigned, so that a character can index char_class without becoming negative. */
  const unsigned char *p = (const unsigned char *)text;
  uint8_t state = S_START;
  uint32_t r = 0;
  for (; *p; p++) {
    uint8_t cls = char_class[*p];
    if (cls == C_SEP) {
      /* A token is counted when its separator arrives; text_build puts one after the last token as
         well, so none is left over at the end. */
      if (accepted[state] >= 0)
        counts[accepted[state]]++;
      state = S_START;
    } else if (state == S_START && *p == '0') {
      /* The table sees '0' as any other digit, so a leading zero is caught here; only from S_ZERO
         can an 'x' begin a hex number. */
      state = S_ZERO;
    } else {
      state = transitions[state][cls];
    }
  }
  for (k = 0; k < KINDS; k++) {
    total += counts[k];
    r = r * 131 + (uint32_t)counts[k];
  }
  check(total == expected, "token count", round);
  return r;
}

int main(int argc, char **argv)
{
  long rounds = argc > 1 ? atol(argv[1]) : 2000, round;
  uint16_t crc = 0xffff;
  uint32_t list_total = 0, matrix_total = 0, scan_total = 0;
  classes_init();
  for (round = 0; round < rounds; round++) {
    /* With the round number mixed in, the seed differs between rounds even if the CRC comes out
       the same. */
    uint16_t seed = (uint16_t)(crc ^ (uint16_t)round);
    uint32_t l = list_work(seed, round), m = matrix_work(seed, round), s = scan_work(seed, round);
    list_total += l;
    matrix_total += m;
    scan_total += s;
    crc = crc_u32(crc_u32(crc_u32(crc, l), m), s);
  }
  printf("rounds %ld: list %08lx matrix %08lx scan %08lx\n", rounds, (unsigned long)list_total,
         (unsigned long)matrix_total, (unsigned long)scan_total);
  printf("crc16 %04x\n", crc);
  printf("%s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
