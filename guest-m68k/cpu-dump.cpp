// The CPU state dump: the registers, the status register and FP_RESULT as
// text. Apart from the CPU models, as the test machines, which make their
// CPUs without them, print it too.
#include <cstdio>
#include <cstring>

#include "guest-m68k/translate-entry.h"

extern "C" void m68k_cpu_dump_state(M68kCpuState *env, FILE *stream,
                                    int (*print)(FILE *, const char *, ...), int flags)
{
    for (int i = 0; i < 8; i++) {
        double value;
        memcpy(&value, &env->fregs[i], sizeof(value));
        print(stream, "D%d = %08x   A%d = %08x   F%d = %08x%08x (%12g)\n", i, env->dregs[i], i,
              env->aregs[i], i, static_cast<uint32_t>(env->fregs[i] >> 32),
              static_cast<uint32_t>(env->fregs[i]), value);
    }
    print(stream, "PC = %08x   ", env->PC);
    uint32_t sr = env->SR;
    print(stream, "SR = %04x %c%c%c%c%c ", sr & 0xFFFF, (sr & CCF_X) ? 'X' : '-',
          (sr & CCF_N) ? 'N' : '-', (sr & CCF_Z) ? 'Z' : '-', (sr & CCF_V) ? 'V' : '-',
          (sr & CCF_C) ? 'C' : '-');
    double result;
    memcpy(&result, &env->FP_RESULT, sizeof(result));
    print(stream, "FPRESULT = %12g\n", result);
}
