/* Target machine description needed by libgcc2.c for m68k/ColdFire: 32-bit
   words; everything else comes from the compiler's predefined __LIBGCC_*
   macros (-fbuilding-libgcc). */
#define MIN_UNITS_PER_WORD 4
