/* 64-bit arithmetic on 32-bit words: SHA-512 (64-bit additions, rotates and
   shifts) and a multi-limb multiply with 32-bit limbs (32x32->64 products
   and 64-bit carry chains).  Argument: the work in units (default 8); each
   unit hashes 16 KiB and multiplies 64 pairs of 1024-bit numbers.  Prints
   the digest of "abc" (a known vector), the digest of the stream and a
   checksum of the products. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Both digests come from compress, which folds one 128-byte block into eight state words: main
   copies initial_state, feeds it whole blocks and has sha512_finish pad, hash the rest and write
   out the bytes. multiply and add work on limb arrays with the least significant limb first, and
   each product supplies the next x. The hashed stream and the operands draw on one generator,
   next_random, so the order of the calls in main decides the output. */
static const uint64_t round_constants[80] = {
  0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
  0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
  0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
  0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
  0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
  0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
  0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
  0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
  0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
  0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
  0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
  0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
  0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
  0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
  0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
  0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
  0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
  0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
  0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
  0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

/* n must be 1 to 63: with 0 the left shift would be by 64, which C leaves undefined for a 64-bit
   value. */
static uint64_t rotr(uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

static void compress(uint64_t state[8], const uint8_t *p)
{
  uint64_t w[80], a, b, c, d, e, f, g, h;
  int i, j;
  /* Joining the bytes by shifts, most significant first, gives the same words on a host of either
     byte order. */
  for (i = 0; i < 16; i++) {
    uint64_t v = 0;
    for (j = 0; j < 8; j++)
      v = v << 8 | p[8 * i + j];
    w[i] = v;
  }
  /* Each further word mixes those 2, 7, 15 and 16 places back, so they must be filled in rising
     order; the sums wrap modulo 2^64. */
  for (i = 16; i < 80; i++) {
    uint64_t s0 = rotr(w[i - 15], 1) ^ rotr(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = rotr(w[i - 2], 19) ^ rotr(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  a = state[0]; b = state[1]; c = state[2]; d = state[3];
  e = state[4]; f = state[5]; g = state[6]; h = state[7];
  for (i = 0; i < 80; i++) {
    uint64_t t1 = h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + round_constants[i] + w[i];
    uint64_t t2 = (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    /* t1 and t2 need the old values, so they are computed first; the moves then run from h to a,
       copying each variable before it is overwritten. */
    h = g; g = f; f = e; e = d + t1;
    d = c; c = b; b = a; a = t1 + t2;
  }
  state[0] += a; state[1] += b; state[2] += c; state[3] += d;
  state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

static const uint64_t initial_state[8] = {
  0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
  0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

/* The digest of a message of length bytes whose whole blocks state has
   taken in, and whose last length % 128 bytes are tail. */
static void sha512_finish(uint64_t state[8], const uint8_t *tail, uint64_t length, uint8_t digest[64])
{
  uint8_t last[256];
  /* The 0x80 byte and a 16-byte length field must fit behind the tail. With used = 111 they end
     exactly at byte 128; with used = 112 a second block is needed. */
  size_t used = (size_t)(length % 128), padded = used < 112 ? 128 : 256;
  /* The field counts bits and is stored big-endian: for "abc" bits is 24, so last[127] becomes
     0x18. */
  uint64_t bits = length * 8;
  size_t i;
  memset(last, 0, sizeof last);
  memcpy(last, tail, used);
  last[used] = 0x80;
  /* The length field's upper 64 bits stay zero. */
  for (i = 0; i < 8; i++)
    last[padded - 1 - i] = (uint8_t)(bits >> (8 * i));
  for (i = 0; i < padded; i += 128)
    compress(state, last + i);
  for (i = 0; i < 64; i++)
    digest[i] = (uint8_t)(state[i / 8] >> (56 - 8 * (i % 8)));
}

static void print_digest(const char *label, const uint8_t digest[64])
{
  int i;
  printf("%s ", label);
  for (i = 0; i < 64; i++)
    printf("%02x", digest[i]);
  printf("\n");
}

/* A 64-bit linear congruential generator (Knuth's MMIX constants). */
static uint64_t random_state = 0x0123456789abcdefull;

static uint32_t next_random(void)
{
  random_state = random_state * 6364136223846793005ull + 1442695040888963407ull;
  /* The upper half is returned because the low bits of a generator modulo a power of two have
     short periods; the lowest merely alternates. */
  return (uint32_t)(random_state >> 32);
}

enum { LIMBS = 32 };

/* product[0..2*LIMBS) = a * b, schoolbook, 32-bit limbs. */
static void multiply(uint32_t product[2 * LIMBS], const uint32_t a[LIMBS], const uint32_t b[LIMBS])
{
  int i, j;
  memset(product, 0, 2 * LIMBS * sizeof product[0]);
  for (i = 0; i < LIMBS; i++) {
    uint64_t carry = 0;
    for (j = 0; j < LIMBS; j++) {
      /* This cannot overflow: (2^32 - 1)^2 plus two addends of at most 2^32 - 1 is at most 2^64 -
         1. */
      uint64_t t = (uint64_t)a[i] * b[j] + product[i + j] + carry;
      product[i + j] = (uint32_t)t;
      carry = t >> 32;
    }
    /* Earlier rows reached index i + LIMBS - 1 at most, so this limb is still zero and the carry
       can be stored, not added. */
    product[i + LIMBS] = (uint32_t)carry;
  }
}

/* a += b over LIMBS limbs; returns the carry out. */
static uint32_t add(uint32_t a[LIMBS], const uint32_t b[LIMBS])
{
  uint64_t carry = 0;
  int i;
  for (i = 0; i < LIMBS; i++) {
    uint64_t t = (uint64_t)a[i] + b[i] + carry;
    a[i] = (uint32_t)t;
    carry = t >> 32;
  }
  return (uint32_t)carry;
}

int main(int argc, char **argv)
{
  long units = argc > 1 ? atol(argv[1]) : 8;
  static uint8_t chunk[16384];
  static uint32_t x[LIMBS], y[LIMBS], product[2 * LIMBS];
  uint8_t digest[64];
  uint64_t checksum = 0;
  uint64_t state[8];
  long u;
  int i, k;

  memcpy(state, initial_state, sizeof state);
  sha512_finish(state, (const uint8_t *)"abc", 3, digest);
  print_digest("abc", digest);

  for (i = 0; i < LIMBS; i++) {
    x[i] = next_random();
    y[i] = next_random();
  }
  memcpy(state, initial_state, sizeof state);
  for (u = 0; u < units; u++) {
    for (i = 0; i < (int)sizeof chunk; i++)
      chunk[i] = (uint8_t)(next_random() >> 24);
    for (i = 0; i < (int)sizeof chunk; i += 128)
      compress(state, chunk + i);
    for (k = 0; k < 64; k++) {
      multiply(product, x, y);
      /* Next pair: x from the product's halves, y shifted by one limb. */
      memcpy(x, product + LIMBS, sizeof x);
      checksum += add(x, product);
      /* Keeps x from becoming zero, which would make the next product zero as well. */
      x[0] |= 1;
      /* Going from the top down reads each limb before it is overwritten; the top limb drops out
         and a random one enters at the bottom. */
      for (i = LIMBS - 1; i > 0; i--)
        y[i] = y[i - 1];
      y[0] = next_random();
      checksum = rotr(checksum, 5) ^ ((uint64_t)x[k % LIMBS] << 32 | product[k]);
    }
  }
  /* A chunk is 128 whole blocks, so length % 128 is 0: nothing is copied from chunk and just one
     block of padding is hashed. */
  sha512_finish(state, chunk, (uint64_t)units * sizeof chunk, digest);
  print_digest("stream", digest);
  for (i = 0; i < LIMBS; i++)
    checksum = (checksum ^ x[i]) * 0x100000001b3ull;
  printf("products %08x%08x\n", (unsigned)(checksum >> 32), (unsigned)checksum);
  return 0;
}
