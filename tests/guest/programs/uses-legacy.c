/* Calls into a 68020 object; linked only to show that the check refuses it. */
#include "zorv-guest.h"

unsigned long long legacy_multiply(unsigned long a, unsigned long b);

int main(void)
{
  return (int)(legacy_multiply(0x12345678ul, 0x9abcdef0ul) >> 60);
}
