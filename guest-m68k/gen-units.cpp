// Decode-table rows of the MAC unit. Until that unit is built its opcodes
// behave as the unclaimed A-line opcodes they would otherwise be.
#include "guest-m68k/translate.h"

#define LINE_A_ROW(name)                                                                    \
    void name(TranslateContext *s, uint16_t insn) { gen_line_a(s, insn); }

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
