/* Built with -mcpu=68020 on purpose: the provenance check must refuse a
   program that links it.  The 64-bit multiply becomes MULU.L with a
   register pair, which ColdFire lacks. */
unsigned long long legacy_multiply(unsigned long a, unsigned long b)
{
  return (unsigned long long)a * b;
}
