/* A minimal static guest program for the loader tests: code, read-only data,
   initialised data and bss, entered at _start. */
static const char message[] = "minimal guest\n";
int counter = 42;
char scratch[20000];

void _start(void)
{
    scratch[0] = (char)counter;
    __asm__ volatile("move.l #4,%%d0\n\t"
                     "move.l #1,%%d1\n\t"
                     "move.l %0,%%d2\n\t"
                     "move.l #14,%%d3\n\t"
                     "trap #0\n\t"
                     "move.l #1,%%d0\n\t"
                     "clr.l %%d1\n\t"
                     "trap #0"
                     :
                     : "g"(message)
                     : "d0", "d1", "d2", "d3");
    for (;;)
        ;
}
