// Decode-table rows of the FPU and the MAC unit. Until those units are built
// their opcodes behave as the unclaimed F-line and A-line opcodes they would
// otherwise be.
#include "guest-m68k/translate.h"

#define LINE_F_ROW(name)                                                                    \
    void name(TranslateContext *s, uint16_t insn) { gen_line_f(s, insn); }
#define LINE_A_ROW(name)                                                                    \
    void name(TranslateContext *s, uint16_t insn) { gen_line_a(s, insn); }

LINE_F_ROW(gen_fpu)
LINE_F_ROW(gen_fbcc)
LINE_F_ROW(gen_frestore)
LINE_F_ROW(gen_fsave)
LINE_A_ROW(gen_mac)
LINE_A_ROW(gen_from_mac)
LINE_A_ROW(gen_mac_move)
LINE_A_ROW(gen_from_macsr)
LINE_A_ROW(gen_from_mask)
LINE_A_ROW(gen_from_mext)
LINE_A_ROW(gen_macsr_to_ccr)
LINE_A_ROW(gen_to_mac)
LINE_A_ROW(gen_to_macsr)
LINE_A_ROW(gen_to_mext)
LINE_A_ROW(gen_to_mask)
