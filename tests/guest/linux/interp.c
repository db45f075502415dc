/* A minimal ELF interpreter: position-independent, without relocations
   (every address is taken relative to the pc) and without the kit's
   runtime.  It checks that AT_BASE names its own load address, says so,
   and starts the program at AT_ENTRY with the stack it was given. */
typedef unsigned long ul;

enum { AT_NULL = 0, AT_BASE = 7, AT_ENTRY = 9 };

static long sys3(long n, long a, long b, long c)
{
  register long d0 __asm__("d0") = n;
  register long d1 __asm__("d1") = a;
  register long d2 __asm__("d2") = b;
  register long d3 __asm__("d3") = c;
  __asm__ volatile("trap #0" : "+d"(d0) : "d"(d1), "d"(d2), "d"(d3) : "memory");
  return d0;
}

/* The run-time address of a symbol of this image. */
#define PC_ADDRESS(sym)                                                         \
  ({                                                                            \
    const char *a_;                                                             \
    __asm__("lea (" #sym ",%%pc),%0" : "=a"(a_));                               \
    a_;                                                                         \
  })

__asm__(".section .rodata\n"
        "msg_ok: .ascii \"interp: AT_BASE is my own header\\n\"\n"
        "msg_bad: .ascii \"interp: AT_BASE or AT_ENTRY is wrong\\n\"\n"
        "msg_end:\n"
        "\t.text\n");

/* Returns the program's entry; called from _start with the initial stack. */
__attribute__((used)) ul interp_main(ul *sp)
{
  ul *p = sp + 1 + sp[0] + 1; /* past argc, argv[] and its null */
  while (*p)
    p++;
  p++;
  ul base = 0, entry = 0;
  for (; p[0] != AT_NULL; p += 2) {
    if (p[0] == AT_BASE)
      base = p[1];
    else if (p[0] == AT_ENTRY)
      entry = p[1];
  }
  const char *ok = PC_ADDRESS(msg_ok), *bad = PC_ADDRESS(msg_bad);
  if (base != (ul)PC_ADDRESS(__ehdr_start) || entry == 0 || entry == (ul)PC_ADDRESS(_start)) {
    sys3(4, 2, (long)bad, PC_ADDRESS(msg_end) - bad);
    sys3(1, 3, 0, 0);
  }
  sys3(4, 1, (long)ok, bad - ok);
  return entry;
}

/* The program gets the stack exactly as this interpreter got it. */
__asm__("\t.text\n"
        "\t.globl _start\n"
        "\t.hidden _start\n"
        "\t.type _start, @function\n"
        "_start:\n"
        "\tmove.l %sp, %a2\n"
        "\tmove.l %sp, -(%sp)\n"
        "\tbsr.w interp_main\n"
        "\tmove.l %a2, %sp\n"
        "\tmove.l %d0, %a0\n"
        "\tjmp (%a0)\n"
        "\t.size _start, . - _start\n");
