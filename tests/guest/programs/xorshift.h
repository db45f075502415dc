/* A 32-bit xorshift generator for the kit's programs: the same sequence on
   the host and on the guest.  Define XORSHIFT_SEED before including. */
#include <stdint.h>

static uint32_t xorshift_state = XORSHIFT_SEED;

static uint32_t next_random(void)
{
  xorshift_state ^= xorshift_state << 13;
  xorshift_state ^= xorshift_state >> 17;
  xorshift_state ^= xorshift_state << 5;
  return xorshift_state;
}
