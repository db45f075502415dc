/* A freestanding bFLT guest: prints its arguments and environment through
   pointers the loader relocated (a table in the data, a pointer into the bss)
   and exits with the number of arguments. The bFLT stack holds argc, the argv
   and envp array addresses, then the arrays. */
#define SYS_exit 1
#define SYS_write 4

static long sys3(long n, long a, long b, long c)
{
    register long d0 __asm__("d0") = n;
    register long d1 __asm__("d1") = a;
    register long d2 __asm__("d2") = b;
    register long d3 __asm__("d3") = c;
    __asm__ volatile("trap #0" : "+d"(d0) : "d"(d1), "d"(d2), "d"(d3) : "memory");
    return d0;
}

static void put(const char *s)
{
    long n = 0;
    while (s[n])
        n++;
    sys3(SYS_write, 1, (long)s, n);
}

#ifdef WITH_DATA
const char *labels[] = {"argument: ", "variable: "};
int bss_counter;
int *counter_ref = &bss_counter;
#define ARG_LABEL labels[0]
#define ENV_LABEL labels[1]
#else
#define ARG_LABEL "argument: "
#define ENV_LABEL "variable: "
#endif

void start_c(long *sp)
{
    long argc = sp[0];
    char **argv = (char **)sp[1];
    char **envp = (char **)sp[2];
    put("hello from bFLT\n");
    for (long i = 0; i < argc; i++) {
        put(ARG_LABEL);
        put(argv[i]);
        put("\n");
    }
    for (char **e = envp; *e; e++) {
        put(ENV_LABEL);
        put(*e);
        put("\n");
    }
#ifdef WITH_DATA
    *counter_ref += (int)argc;
    if (bss_counter != argc)
        put("bss pointer not relocated\n");
#endif
    sys3(SYS_exit, argc, 0, 0);
}

__asm__(".section .text.start,\"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "\tmove.l %sp,-(%sp)\n"
        "\tbsr.w start_c\n");
