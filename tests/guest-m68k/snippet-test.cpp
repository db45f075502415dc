// Snippets of ColdFire code run on the execution loop for every model that
// accepts them: registers, CCR and memory are set, the code runs until it
// raises an exception (HALT, appended after each snippet, raises 257), and
// registers, CCR, memory and PC are compared.
//
// The words were assembled with m68k-linux-gnu-as (-mcpu=5475 unless the
// case needs another ISA: 5208 for ISA_A+); the source is the comment above
// each row. Rows with encodings the assembler refuses for ColdFire (word
// index registers, full-format extension words, undefined words) give their
// words by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/cpu-registry.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

enum Reg { D0, D1, D2, D3, D4, D5, D6, D7, A0, A1, A2, A3, A4, A5, A6, A7 };

struct RegValue {
    Reg reg;
    uint32_t value;
};

struct MemValue {
    uint32_t address;
    uint32_t value; // 32 bits, big-endian in guest memory
};

struct SnippetCase {
    const char *name;
    uint32_t models;
    std::vector<uint16_t> code;
    std::vector<RegValue> in;
    uint32_t ccr_in;
    std::vector<MemValue> mem_in;
    int exception; // what the execution loop returns
    std::vector<RegValue> out;
    int ccr_out; // X N Z V C, -1: not checked
    std::vector<MemValue> mem_out;
    int64_t pc_out;    // -1: not checked
    int64_t fault_out; // fault_address, -1: not checked
    uint32_t address;  // where the code is loaded
    bool append_halt;
};

const SnippetCase kCases[] = {
    // add.l %d1,%d1
    {"add_l_same_register", MODELS_ALL, {0xD281}, {{D1, 0x80000000}}, 0x0, {}, 257, {{D1, 0x0}}, 0x17, {}, -1, -1, 0x10000, true},
    // add.l %d1,%d0
    {"add_l_overflow", MODELS_ALL, {0xD081}, {{D0, 0x7FFFFFFF}, {D1, 0x1}}, 0x0, {}, 257, {{D0, 0x80000000}}, 0xA, {}, -1, -1, 0x10000, true},
    // sub.l %d1,%d0
    {"sub_l_borrow", MODELS_ALL, {0x9081}, {{D0, 0x0}, {D1, 0x1}}, 0x0, {}, 257, {{D0, 0xFFFFFFFF}}, 0x19, {}, -1, -1, 0x10000, true},
    // sub.l %d0,%d0
    {"sub_l_same_register", MODELS_ALL, {0x9080}, {{D0, 0x5}}, 0x1F, {}, 257, {{D0, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // neg.l %d0
    {"neg_l_c0000000", MODELS_ALL, {0x4480}, {{D0, 0xC0000000}}, 0x0, {}, 257, {{D0, 0x40000000}}, 0x11, {}, -1, -1, 0x10000, true},
    // neg.l %d0
    {"neg_l_int_min", MODELS_ALL, {0x4480}, {{D0, 0x80000000}}, 0x0, {}, 257, {{D0, 0x80000000}}, 0x1B, {}, -1, -1, 0x10000, true},
    // neg.l %d0
    {"neg_l_zero", MODELS_ALL, {0x4480}, {{D0, 0x0}}, 0x1F, {}, 257, {{D0, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // cmp.l %d1,%d0
    {"cmp_l_keeps_x", MODELS_ALL, {0xB081}, {{D0, 0x1}, {D1, 0x2}}, 0x10, {}, 257, {{D0, 0x1}}, 0x19, {}, -1, -1, 0x10000, true},
    // cmp.b %d1,%d0
    {"cmp_b_low_bytes", MODELS_ISA_B, {0xB001}, {{D0, 0x100}, {D1, 0x0}}, 0x0, {}, 257, {}, 0x4, {}, -1, -1, 0x10000, true},
    // cmp.w %d1,%d0
    {"cmp_w_overflow", MODELS_ISA_B, {0xB041}, {{D0, 0x18000}, {D1, 0x1}}, 0x0, {}, 257, {}, 0x2, {}, -1, -1, 0x10000, true},
    // cmpa.w %d1,%a0
    {"cmpa_w", MODELS_ISA_B, {0xB0C1}, {{A0, 0xFFFFFFFF}, {D1, 0xFFFF}}, 0x0, {}, 257, {}, 0x4, {}, -1, -1, 0x10000, true},
    // cmpa.l %d1,%a0
    {"cmpa_l", MODELS_ALL, {0xB1C1}, {{A0, 0x1}, {D1, 0x2}}, 0x0, {}, 257, {}, 0x9, {}, -1, -1, 0x10000, true},
    // addx.l %d1,%d0
    {"addx_carry_keeps_z", MODELS_ALL, {0xD181}, {{D0, 0xFFFFFFFF}, {D1, 0x0}}, 0x14, {}, 257, {{D0, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // addx.l %d1,%d0
    {"addx_clears_z", MODELS_ALL, {0xD181}, {{D0, 0x1}, {D1, 0x1}}, 0x14, {}, 257, {{D0, 0x3}}, 0x0, {}, -1, -1, 0x10000, true},
    // subx.l %d1,%d0
    {"subx_borrow_clears_z", MODELS_ALL, {0x9181}, {{D0, 0x0}, {D1, 0x0}}, 0x14, {}, 257, {{D0, 0xFFFFFFFF}}, 0x19, {}, -1, -1, 0x10000, true},
    // subx.l %d1,%d0
    {"subx_zero_keeps_z", MODELS_ALL, {0x9181}, {{D0, 0x1}, {D1, 0x1}}, 0x4, {}, 257, {{D0, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // negx.l %d0
    {"negx_with_x", MODELS_ALL, {0x4080}, {{D0, 0x0}}, 0x10, {}, 257, {{D0, 0xFFFFFFFF}}, 0x19, {}, -1, -1, 0x10000, true},
    // addq.l #1,%d0
    {"addq_wraps", MODELS_ALL, {0x5280}, {{D0, 0xFFFFFFFF}}, 0x0, {}, 257, {{D0, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // subq.l #8,%a0
    {"subq_address_register_keeps_flags", MODELS_ALL, {0x5188}, {{A0, 0x100}}, 0xF, {}, 257, {{A0, 0xF8}}, 0xF, {}, -1, -1, 0x10000, true},
    // subq.l #8,%d0
    {"subq_data_register", MODELS_ALL, {0x5180}, {{D0, 0x3}}, 0x0, {}, 257, {{D0, 0xFFFFFFFB}}, 0x19, {}, -1, -1, 0x10000, true},
    // addi.l #0x10,%d0
    {"addi_wraps", MODELS_ALL, {0x0680, 0x0000, 0x0010}, {{D0, 0xFFFFFFF0}}, 0x0, {}, 257, {{D0, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // subi.l #1,%d0
    {"subi_overflow", MODELS_ALL, {0x0480, 0x0000, 0x0001}, {{D0, 0x80000000}}, 0x0, {}, 257, {{D0, 0x7FFFFFFF}}, 0x2, {}, -1, -1, 0x10000, true},
    // cmpi.l #5,%d0
    {"cmpi_l", MODELS_ALL, {0x0C80, 0x0000, 0x0005}, {{D0, 0x5}}, 0x10, {}, 257, {}, 0x14, {}, -1, -1, 0x10000, true},
    // moveq #7,%d1; cmpi.b #0x80,%d0
    {"cmpi_b_one_extension_word", MODELS_ISA_B, {0x7207, 0x0C00, 0x0080}, {{D0, 0x1200}}, 0x0, {}, 257, {{D1, 0x7}}, 0xB, {}, -1, -1, 0x10000, true},
    // moveq #7,%d1; cmpi.w #0x1234,%d0
    {"cmpi_w_one_extension_word", MODELS_ISA_B, {0x7207, 0x0C40, 0x1234}, {{D0, 0xFFFF1234}}, 0x0, {}, 257, {{D1, 0x7}}, 0x4, {}, -1, -1, 0x10000, true},
    // ori.l #0xF0,%d0; andi.l #0x3C,%d0; eori.l #0xFF,%d0
    {"logic_immediates_keep_x", MODELS_ALL, {0x0080, 0x0000, 0x00F0, 0x0280, 0x0000, 0x003C, 0x0A80, 0x0000, 0x00FF}, {{D0, 0xF}}, 0x1F, {}, 257, {{D0, 0xC3}}, 0x10, {}, -1, -1, 0x10000, true},
    // and.l %d1,%d0
    {"and_l", MODELS_ALL, {0xC081}, {{D0, 0xF0F0F0F0}, {D1, 0xFF00FF00}}, 0x0, {}, 257, {{D0, 0xF000F000}}, 0x8, {}, -1, -1, 0x10000, true},
    // or.l %d1,(%a0)
    {"or_l_to_memory", MODELS_ALL, {0x8390}, {{A0, 0x20000}, {D1, 0xF0}}, 0x0, {{0x20000, 0xF}}, 257, {}, 0x0, {{0x20000, 0xFF}}, -1, -1, 0x10000, true},
    // eor.l %d1,(%a0)+
    {"eor_l_postincrement", MODELS_ALL, {0xB398}, {{A0, 0x20000}, {D1, 0xFFFFFFFF}}, 0x0, {{0x20000, 0xFFFFFFFF}}, 257, {{A0, 0x20004}}, 0x4, {{0x20000, 0x0}}, -1, -1, 0x10000, true},
    // not.l %d0
    {"not_l", MODELS_ALL, {0x4680}, {{D0, 0x0}}, 0x0, {}, 257, {{D0, 0xFFFFFFFF}}, 0x8, {}, -1, -1, 0x10000, true},
    // not.b %d0: the low byte only, flags from the byte, X kept
    {"not_b", MODELS_ALL, {0x4600}, {{D0, 0x123456FF}}, 0x1F, {}, 257, {{D0, 0x12345600}}, 0x14, {}, -1, -1, 0x10000, true},
    // moveq #82,%d0; not.b %d0: the rt signal frame's call number
    {"rt_sigreturn_number", MODELS_ALL, {0x7052, 0x4600}, {}, 0x0, {}, 257, {{D0, 0xAD}}, 0x8, {}, -1, -1, 0x10000, true},
    // add.l %d0,(%a1)+
    {"add_l_to_postincrement_once", MODELS_ALL, {0xD199}, {{A1, 0x20000}, {D0, 0x7}}, 0x0, {{0x20000, 0x5}}, 257, {{A1, 0x20004}}, 0x0, {{0x20000, 0xC}}, -1, -1, 0x10000, true},
    // add.l -(%a1),%d0
    {"add_l_from_predecrement", MODELS_ALL, {0xD0A1}, {{A1, 0x20008}, {D0, 0x7}}, 0x0, {{0x20004, 0x5}}, 257, {{A1, 0x20004}, {D0, 0xC}}, 0x0, {}, -1, -1, 0x10000, true},
    // sub.l %d0,-(%a1)
    {"sub_l_to_predecrement_once", MODELS_ALL, {0x91A1}, {{A1, 0x20008}, {D0, 0x7}}, 0x0, {{0x20004, 0x5}}, 257, {{A1, 0x20004}}, 0x19, {{0x20004, 0xFFFFFFFE}}, -1, -1, 0x10000, true},
    // move.l %d0,-(%a1)
    {"move_l_predecrement", MODELS_ALL, {0x2300}, {{A1, 0x21000}, {D0, 0x11223344}}, 0x0, {}, 257, {{A1, 0x20FFC}}, 0x0, {{0x20FFC, 0x11223344}}, -1, -1, 0x10000, true},
    // move.b #0x80,%d0
    {"move_b_immediate_low_byte", MODELS_ALL, {0x103C, 0x0080}, {{D0, 0x1234}}, 0x0, {}, 257, {{D0, 0x1280}}, 0x8, {}, -1, -1, 0x10000, true},
    // movea.w #-2,%a0
    {"movea_w_keeps_flags", MODELS_ALL, {0x307C, 0xFFFE}, {}, 0x5, {}, 257, {{A0, 0xFFFFFFFE}}, 0x5, {}, -1, -1, 0x10000, true},
    // move.b (%sp)+,%d0
    {"move_b_a7_postincrement_by_one", MODELS_ALL, {0x101F}, {{A7, 0x20000}}, 0x0, {{0x20000, 0x7F000000}}, 257, {{D0, 0x7F}, {A7, 0x20001}}, 0x0, {}, -1, -1, 0x10000, true},
    // move.l %a0,(%a0)+
    {"move_l_address_register_to_its_postincrement", MODELS_ALL, {0x20C8}, {{A0, 0x20000}}, 0x0, {}, 257, {{A0, 0x20004}}, 0x0, {{0x20000, 0x20000}}, -1, -1, 0x10000, true},
    // moveq #-1,%d0
    {"moveq_negative", MODELS_ALL, {0x70FF}, {}, 0x0, {}, 257, {{D0, 0xFFFFFFFF}}, 0x8, {}, -1, -1, 0x10000, true},
    // clr.b %d0
    {"clr_b_register", MODELS_ALL, {0x4200}, {{D0, 0x12345678}}, 0x1B, {}, 257, {{D0, 0x12345600}}, 0x14, {}, -1, -1, 0x10000, true},
    // clr.w (%a0)
    {"clr_w_memory", MODELS_ALL, {0x4250}, {{A0, 0x20000}}, 0x0, {{0x20000, 0xFFFFFFFF}}, 257, {}, 0x4, {{0x20000, 0xFFFF}}, -1, -1, 0x10000, true},
    // tst.w %d0
    {"tst_w", MODELS_ALL, {0x4A40}, {{D0, 0x8000}}, 0x3, {}, 257, {}, 0x8, {}, -1, -1, 0x10000, true},
    // ext.w %d0
    {"ext_w", MODELS_ALL, {0x4880}, {{D0, 0x12340080}}, 0x0, {}, 257, {{D0, 0x1234FF80}}, 0x8, {}, -1, -1, 0x10000, true},
    // ext.l %d1
    {"ext_l", MODELS_ALL, {0x48C1}, {{D1, 0x8000}}, 0x0, {}, 257, {{D1, 0xFFFF8000}}, 0x8, {}, -1, -1, 0x10000, true},
    // extb.l %d2
    {"extb_l", MODELS_ALL, {0x49C2}, {{D2, 0x1234567F}}, 0x0, {}, 257, {{D2, 0x7F}}, 0x0, {}, -1, -1, 0x10000, true},
    // swap %d0
    {"swap", MODELS_ALL, {0x4840}, {{D0, 0x12345678}}, 0x0, {}, 257, {{D0, 0x56781234}}, 0x0, {}, -1, -1, 0x10000, true},
    // lea (8,%a0),%a1; pea (%a1)
    {"lea_and_pea", MODELS_ALL, {0x43E8, 0x0008, 0x4851}, {{A0, 0x1000}}, 0x0, {}, 257, {{A1, 0x1008}, {A7, 0x3EFFC}}, -1, {{0x3EFFC, 0x1008}}, -1, -1, 0x10000, true},
    // mov3q #-1,%d0
    {"mov3q_minus_one", MODELS_ISA_B, {0xA140}, {}, 0x0, {}, 257, {{D0, 0xFFFFFFFF}}, 0x8, {}, -1, -1, 0x10000, true},
    // mov3q #7,(%a0)
    {"mov3q_to_memory", MODELS_ISA_B, {0xAF50}, {{A0, 0x20000}}, 0x0, {}, 257, {}, 0x0, {{0x20000, 0x7}}, -1, -1, 0x10000, true},
    // mvs.b %d1,%d0
    {"mvs_b", MODELS_ISA_B, {0x7101}, {{D1, 0x80}}, 0x0, {}, 257, {{D0, 0xFFFFFF80}}, 0x8, {}, -1, -1, 0x10000, true},
    // mvz.w %d1,%d0
    {"mvz_w", MODELS_ISA_B, {0x71C1}, {{D1, 0xFFFF8000}}, 0x0, {}, 257, {{D0, 0x8000}}, 0x0, {}, -1, -1, 0x10000, true},
    // move.w %ccr,%d0
    {"move_from_ccr", MODELS_ALL, {0x42C0}, {{D0, 0xFFFFFFFF}}, 0x1F, {}, 257, {{D0, 0xFFFF001F}}, 0x1F, {}, -1, -1, 0x10000, true},
    // move.w #0x15,%ccr
    {"move_to_ccr_immediate", MODELS_ALL, {0x44FC, 0x0015}, {}, 0x0, {}, 257, {}, 0x15, {}, -1, -1, 0x10000, true},
    // move.w %d0,%ccr
    {"move_to_ccr_register", MODELS_ALL, {0x44C0}, {{D0, 0xFFFFFF1A}}, 0x0, {}, 257, {}, 0x1A, {}, -1, -1, 0x10000, true},
    // move.w (%a0),%ccr
    {"move_to_ccr_from_memory_is_undefined", MODELS_ALL, {0x44D0}, {{A0, 0x20000}}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // mulu.w %d1,%d0
    {"mulu_w", MODELS_ALL, {0xC0C1}, {{D0, 0xFFFF0003}, {D1, 0x10004}}, 0x0, {}, 257, {{D0, 0xC}}, 0x0, {}, -1, -1, 0x10000, true},
    // muls.w %d1,%d0
    {"muls_w", MODELS_ALL, {0xC1C1}, {{D0, 0xFFFF}, {D1, 0x2}}, 0x0, {}, 257, {{D0, 0xFFFFFFFE}}, 0x8, {}, -1, -1, 0x10000, true},
    // mulu.l %d1,%d0
    {"mulu_l", MODELS_ALL, {0x4C01, 0x0000}, {{D0, 0x10000}, {D1, 0x10001}}, 0x0, {}, 257, {{D0, 0x10000}}, 0x0, {}, -1, -1, 0x10000, true},
    // muls.l %d1,%d0
    {"muls_l", MODELS_ALL, {0x4C01, 0x0800}, {{D0, 0xFFFFFFFD}, {D1, 0x7}}, 0x0, {}, 257, {{D0, 0xFFFFFFEB}}, 0x8, {}, -1, -1, 0x10000, true},
    // muls.l %d1,%d0
    {"mul_l_64_bit_product_is_undefined", MODELS_ALL, {0x4C01, 0x0C00}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // divu.w %d1,%d0
    {"divu_w", MODELS_ALL, {0x80C1}, {{D0, 0x10000}, {D1, 0x2}}, 0x0, {}, 257, {{D0, 0x8000}}, 0x8, {}, -1, -1, 0x10000, true},
    // divu.w %d1,%d0
    {"divu_w_overflow_keeps_register", MODELS_ALL, {0x80C1}, {{D0, 0x200000}, {D1, 0x2}}, 0x0, {}, 257, {{D0, 0x200000}}, 0x2, {}, -1, -1, 0x10000, true},
    // divu.w %d1,%d0
    {"divu_w_remainder", MODELS_ALL, {0x80C1}, {{D0, 0x64}, {D1, 0x7}}, 0x0, {}, 257, {{D0, 0x2000E}}, 0x0, {}, -1, -1, 0x10000, true},
    // divs.w %d1,%d0
    {"divs_w_negative", MODELS_ALL, {0x81C1}, {{D0, 0xFFFFFFF9}, {D1, 0x2}}, 0x0, {}, 257, {{D0, 0xFFFFFFFD}}, 0x8, {}, -1, -1, 0x10000, true},
    // divs.w %d1,%d0
    {"divs_w_int_min_by_minus_one", MODELS_ALL, {0x81C1}, {{D0, 0x80000000}, {D1, 0xFFFF}}, 0x0, {}, 257, {{D0, 0x80000000}}, 0xA, {}, -1, -1, 0x10000, true},
    // divs.w %d1,%d0
    {"divs_w_overflow_32768", MODELS_ALL, {0x81C1}, {{D0, 0xFFFF8000}, {D1, 0xFFFF}}, 0x0, {}, 257, {{D0, 0xFFFF8000}}, 0x2, {}, -1, -1, 0x10000, true},
    // divu.l %d1,%d0
    {"divu_l", MODELS_ALL, {0x4C41, 0x0000}, {{D0, 0x64}, {D1, 0x7}}, 0x0, {}, 257, {{D0, 0xE}}, 0x0, {}, -1, -1, 0x10000, true},
    // divs.l %d1,%d0
    {"divs_l_int_min_by_minus_one", MODELS_ALL, {0x4C41, 0x0800}, {{D0, 0x80000000}, {D1, 0xFFFFFFFF}}, 0x0, {}, 257, {{D0, 0x80000000}}, 0xA, {}, -1, -1, 0x10000, true},
    // rems.l %d1,%d2:%d0
    {"rems_l", MODELS_ALL, {0x4C41, 0x0802}, {{D0, 0xFFFFFFF9}, {D1, 0x2}}, 0x0, {}, 257, {{D0, 0xFFFFFFF9}, {D2, 0xFFFFFFFF}}, 0x8, {}, -1, -1, 0x10000, true},
    // remu.l %d1,%d2:%d0
    {"remu_l", MODELS_ALL, {0x4C41, 0x0002}, {{D0, 0x64}, {D1, 0x7}}, 0x0, {}, 257, {{D0, 0x64}, {D2, 0x2}}, 0x0, {}, -1, -1, 0x10000, true},
    // rems.l %d1,%d2:%d0
    {"rems_l_int_min_by_minus_one", MODELS_ALL, {0x4C41, 0x0802}, {{D0, 0x80000000}, {D1, 0xFFFFFFFF}, {D2, 0x5}}, 0x0, {}, 257, {{D2, 0x0}}, -1, {}, -1, -1, 0x10000, true},
    // sub.l %d3,%d3; divu.w %d1,%d0
    {"divu_w_by_zero_at_the_divide", MODELS_ALL, {0x9683, 0x80C1}, {{D0, 0x5}, {D1, 0x0}, {D3, 0x9}}, 0x0, {}, 5, {{D0, 0x5}}, 0x4, {}, 0x10002, -1, 0x10000, true},
    // moveq #1,%d2; divs.l %d1,%d0
    {"divs_l_by_zero", MODELS_ALL, {0x7401, 0x4C41, 0x0800}, {{D0, 0x5}, {D1, 0x0}}, 0x0, {}, 5, {{D0, 0x5}}, 0x0, {}, 0x10002, -1, 0x10000, true},
    // divu.l %d1,%d0
    {"div_l_bad_extension_is_undefined", MODELS_ALL, {0x4C41, 0x0008}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // lsl.l %d1,%d0
    {"lsl_by_0_clears_c_keeps_x", MODELS_ALL, {0xE3A8}, {{D0, 0x80000001}, {D1, 0x0}}, 0x11, {}, 257, {{D0, 0x80000001}}, 0x18, {}, -1, -1, 0x10000, true},
    // lsr.l %d1,%d0
    {"lsr_by_64_is_by_0", MODELS_ALL, {0xE2A8}, {{D0, 0x1}, {D1, 0x40}}, 0x1, {}, 257, {{D0, 0x1}}, 0x0, {}, -1, -1, 0x10000, true},
    // lsl.l %d1,%d0
    {"lsl_by_1", MODELS_ALL, {0xE3A8}, {{D0, 0x80000001}, {D1, 0x1}}, 0x0, {}, 257, {{D0, 0x2}}, 0x11, {}, -1, -1, 0x10000, true},
    // lsl.l %d1,%d0
    {"lsl_by_31", MODELS_ALL, {0xE3A8}, {{D0, 0x3}, {D1, 0x1F}}, 0x0, {}, 257, {{D0, 0x80000000}}, 0x19, {}, -1, -1, 0x10000, true},
    // lsl.l %d1,%d0
    {"lsl_by_32", MODELS_ALL, {0xE3A8}, {{D0, 0x1}, {D1, 0x20}}, 0x0, {}, 257, {{D0, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // lsl.l %d1,%d0
    {"lsl_by_63", MODELS_ALL, {0xE3A8}, {{D0, 0xFFFFFFFF}, {D1, 0x3F}}, 0x10, {}, 257, {{D0, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // lsr.l %d1,%d0
    {"lsr_by_1", MODELS_ALL, {0xE2A8}, {{D0, 0x3}, {D1, 0x1}}, 0x0, {}, 257, {{D0, 0x1}}, 0x11, {}, -1, -1, 0x10000, true},
    // lsr.l %d1,%d0
    {"lsr_by_31", MODELS_ALL, {0xE2A8}, {{D0, 0xC0000000}, {D1, 0x1F}}, 0x0, {}, 257, {{D0, 0x1}}, 0x11, {}, -1, -1, 0x10000, true},
    // lsr.l %d1,%d0
    {"lsr_by_32", MODELS_ALL, {0xE2A8}, {{D0, 0x80000000}, {D1, 0x20}}, 0x0, {}, 257, {{D0, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // asr.l %d1,%d0
    {"asr_by_31", MODELS_ALL, {0xE2A0}, {{D0, 0x80000000}, {D1, 0x1F}}, 0x0, {}, 257, {{D0, 0xFFFFFFFF}}, 0x8, {}, -1, -1, 0x10000, true},
    // asr.l %d1,%d0
    {"asr_by_32", MODELS_ALL, {0xE2A0}, {{D0, 0x80000000}, {D1, 0x20}}, 0x0, {}, 257, {{D0, 0xFFFFFFFF}}, 0x19, {}, -1, -1, 0x10000, true},
    // asr.l %d1,%d0
    {"asr_by_63", MODELS_ALL, {0xE2A0}, {{D0, 0x7FFFFFFF}, {D1, 0x3F}}, 0x10, {}, 257, {{D0, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // asr.l %d1,%d0
    {"asr_by_0", MODELS_ALL, {0xE2A0}, {{D0, 0x80000000}, {D1, 0x0}}, 0x1, {}, 257, {{D0, 0x80000000}}, 0x8, {}, -1, -1, 0x10000, true},
    // lsl.l #8,%d0
    {"lsl_immediate_8", MODELS_ALL, {0xE188}, {{D0, 0x1000001}}, 0x0, {}, 257, {{D0, 0x100}}, 0x11, {}, -1, -1, 0x10000, true},
    // asl.l #1,%d0
    {"asl_immediate_no_overflow_flag", MODELS_ALL, {0xE380}, {{D0, 0x40000000}}, 0x0, {}, 257, {{D0, 0x80000000}}, 0x8, {}, -1, -1, 0x10000, true},
    // asr.l #1,%d0
    {"asr_immediate_1", MODELS_ALL, {0xE280}, {{D0, 0xFFFFFFFF}}, 0x0, {}, 257, {{D0, 0xFFFFFFFF}}, 0x19, {}, -1, -1, 0x10000, true},
    // btst #7,(%a0)
    {"btst_immediate_memory_byte", MODELS_ALL, {0x0810, 0x0007}, {{A0, 0x20000}}, 0x1B, {{0x20000, 0x80000000}}, 257, {}, 0x1B, {}, -1, -1, 0x10000, true},
    // btst #33,%d0
    {"btst_immediate_register_mod_32", MODELS_ALL, {0x0800, 0x0021}, {{D0, 0x2}}, 0x4, {}, 257, {}, 0x0, {}, -1, -1, 0x10000, true},
    // bset %d1,%d0
    {"bset_register_mod_32", MODELS_ALL, {0x03C0}, {{D0, 0x0}, {D1, 0x23}}, 0xB, {}, 257, {{D0, 0x8}}, 0xF, {}, -1, -1, 0x10000, true},
    // bclr %d1,%d0
    {"bclr_register", MODELS_ALL, {0x0380}, {{D0, 0xFF}, {D1, 0x3}}, 0x0, {}, 257, {{D0, 0xF7}}, 0x0, {}, -1, -1, 0x10000, true},
    // bchg #0,(%a0)+
    {"bchg_immediate_memory", MODELS_ALL, {0x0858, 0x0000}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x1000000}}, 257, {{A0, 0x20001}}, 0x0, {{0x20000, 0x0}}, -1, -1, 0x10000, true},
    // bchg %d0,%d0
    {"bchg_register_same_register", MODELS_ALL, {0x0140}, {{D0, 0x1}}, 0x0, {}, 257, {{D0, 0x3}}, 0x4, {}, -1, -1, 0x10000, true},
    // bitrev %d0
    {"bitrev", MODELS_ISA_APLUS, {0x00C0}, {{D0, 0x1}}, 0x0, {}, 257, {{D0, 0x80000000}}, -1, {}, -1, -1, 0x10000, true},
    // byterev %d0
    {"byterev", MODELS_ISA_APLUS, {0x02C0}, {{D0, 0x11223344}}, 0x0, {}, 257, {{D0, 0x44332211}}, -1, {}, -1, -1, 0x10000, true},
    // ff1 %d0
    {"ff1", MODELS_ISA_APLUS, {0x04C0}, {{D0, 0x8000}}, 0xF, {}, 257, {{D0, 0x10}}, 0x0, {}, -1, -1, 0x10000, true},
    // ff1 %d0
    {"ff1_zero", MODELS_ISA_APLUS, {0x04C0}, {{D0, 0x0}}, 0x0, {}, 257, {{D0, 0x20}}, 0x4, {}, -1, -1, 0x10000, true},
    // sub.l %d1,%d0; sats.l %d0
    {"sats_after_overflow", MODELS_ISA_B, {0x9081, 0x4C80}, {{D0, 0x80000000}, {D1, 0x1}}, 0x0, {}, 257, {{D0, 0x80000000}}, 0x8, {}, -1, -1, 0x10000, true},
    // sats.l %d0
    {"sats_without_overflow", MODELS_ISA_B, {0x4C80}, {{D0, 0x5}}, 0x0, {}, 257, {{D0, 0x5}}, 0x0, {}, -1, -1, 0x10000, true},
    // tas (%a0)
    {"tas_zero_byte", MODELS_ISA_B, {0x4AD0}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x123456}}, 257, {}, 0x4, {{0x20000, 0x80123456}}, -1, -1, 0x10000, true},
    // tas (%a0)
    {"tas_set_byte", MODELS_ISA_B, {0x4AD0}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x80000000}}, 257, {}, 0x8, {{0x20000, 0x80000000}}, -1, -1, 0x10000, true},
    // tas %d0
    {"tst_size_3_is_undefined_without_isa_b", MODEL_M5206, {0x4AC0}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // movem.l %d0/%a7,(%a0)
    {"movem_store_mask_8001", MODELS_ALL, {0x48D0, 0x8001}, {{A0, 0x20000}, {D0, 0x11}}, 0x0, {}, 257, {{A0, 0x20000}}, -1, {{0x20000, 0x11}, {0x20004, 0x3F000}}, -1, -1, 0x10000, true},
    // movem.l (%a0),%d1-%d3
    {"movem_load", MODELS_ALL, {0x4CD0, 0x000E}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x1}, {0x20004, 0x2}, {0x20008, 0x3}}, 257, {{D1, 0x1}, {D2, 0x2}, {D3, 0x3}, {A0, 0x20000}}, -1, {}, -1, -1, 0x10000, true},
    // movem.l -(%a0),%d1
    {"movem_load_predecrement_keeps_register", MODELS_ALL, {0x4CE0, 0x0002}, {{A0, 0x20004}}, 0x0, {{0x20000, 0x55}}, 257, {{D1, 0x55}, {A0, 0x20004}}, -1, {}, -1, -1, 0x10000, true},
    // movem.l %d1-%d2,(8,%a0)
    {"movem_store_displacement", MODELS_ALL, {0x48E8, 0x0006, 0x0008}, {{A0, 0x20000}, {D1, 0x1}, {D2, 0x2}}, 0x0, {}, 257, {}, -1, {{0x20008, 0x1}, {0x2000C, 0x2}}, -1, -1, 0x10000, true},
    // move.l (4,%a0),%d0
    {"ea_displacement", MODELS_ALL, {0x2028, 0x0004}, {{A0, 0x20000}}, 0x0, {{0x20004, 0x1234}}, 257, {{D0, 0x1234}}, -1, {}, -1, -1, 0x10000, true},
    // move.l (8,%a0,%d1.l*4),%d0
    {"ea_brief_index_long_scaled", MODELS_ALL, {0x2030, 0x1C08}, {{A0, 0x20000}, {D1, 0x2}}, 0x0, {{0x20010, 0x4321}}, 257, {{D0, 0x4321}}, -1, {}, -1, -1, 0x10000, true},
    // move.l (-4,%a0,%a1.l),%d0
    {"ea_brief_index_negative_displacement", MODELS_ALL, {0x2030, 0x98FC}, {{A0, 0x20000}, {A1, 0x8}}, 0x0, {{0x20004, 0x99}}, 257, {{D0, 0x99}}, -1, {}, -1, -1, 0x10000, true},
    // move.l (8,%a0,%d1.w*2),%d0
    {"ea_brief_word_index_on_any", MODEL_ANY, {0x2030, 0x1208}, {{A0, 0x20000}, {D1, 0xFFFF0002}}, 0x0, {{0x2000C, 0x77}}, 257, {{D0, 0x77}}, -1, {}, -1, -1, 0x10000, true},
    // move.l (8,%a0,%d1.w*2),%d0
    {"ea_brief_word_index_is_address_error", MODEL_M5206 | MODEL_M5208 | MODEL_CFV4E, {0x2030, 0x1208}, {{A0, 0x20000}, {D1, 0x2}}, 0x0, {}, 3, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // lea (0x100.w,%a0,%d1.l),%a1
    {"ea_full_format_on_any", MODEL_ANY, {0x43F0, 0x1920, 0x0100}, {{A0, 0x20000}, {D1, 0x10}}, 0x0, {}, 257, {{A1, 0x20110}}, -1, {}, -1, -1, 0x10000, true},
    // lea ([0x100.w,%a0,%d1.l]),%a1
    {"ea_full_format_memory_indirect_on_any", MODEL_ANY, {0x43F0, 0x1921, 0x0100}, {{A0, 0x20000}, {D1, 0x10}}, 0x0, {{0x20110, 0xCAFE0000}}, 257, {{A1, 0xCAFE0000}}, -1, {}, -1, -1, 0x10000, true},
    // lea (0x100.w,%a0,%d1.l),%a1
    {"ea_full_format_is_address_error", MODEL_M5206 | MODEL_M5208 | MODEL_CFV4E, {0x43F0, 0x1920, 0x0100}, {}, 0x0, {}, 3, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // lea (16,%pc),%a0
    {"ea_pc_displacement", MODELS_ALL, {0x41FA, 0x0010}, {}, 0x0, {}, 257, {{A0, 0x10012}}, -1, {}, -1, -1, 0x10000, true},
    // lea (8,%pc,%d1.l*2),%a0
    {"ea_pc_index", MODELS_ALL, {0x41FB, 0x1A08}, {{D1, 0x3}}, 0x0, {}, 257, {{A0, 0x10010}}, -1, {}, -1, -1, 0x10000, true},
    // move.l (-64,%fp,%d0.l*4),%d1: the scaled index wraps past 2^32
    {"ea_brief_index_scaled_wraps", MODELS_ALL, {0x2236, 0x0CC0}, {{A6, 0x20050}, {D0, 0x40000000}}, 0x0, {{0x20010, 0x5A5A}}, 257, {{D1, 0x5A5A}}, -1, {}, -1, -1, 0x10000, true},
    // lea (-64,%fp,%d0.l*8),%a1
    {"lea_brief_index_wraps", MODELS_ALL, {0x43F6, 0x0EC0}, {{A6, 0x1}, {D0, 0xFFFFFFF8}}, 0x0, {}, 257, {{A1, 0xFFFFFF81}}, -1, {}, -1, -1, 0x10000, true},
    // move.l %d2,(127,%a0,%d1.l*2): base, index and displacement wrap together
    {"store_brief_index_wraps", MODELS_ALL, {0x2182, 0x1A7F}, {{A0, 0xFFFFFF85}, {D1, 0x10000}, {D2, 0x12345678}}, 0x0, {}, 257, {}, -1, {{0x20004, 0x12345678}}, -1, -1, 0x10000, true},
    // move.l (8,%a0,%d1.l*4),%d0: the fault address is the wrapped sum
    {"fault_brief_index_wrapped_address", MODELS_ALL, {0x2030, 0x1C08}, {{A0, 0xFFFFFFF0}, {D1, 0x40030000}}, 0x0, {}, 2, {}, -1, {}, 0x10000, 0xBFFF8, 0x10000, true},
    // move.l 0x2000.w,%d0
    {"ea_absolute_word", MODELS_ALL, {0x2038, 0x2000}, {}, 0x0, {{0x2000, 0xABCD}}, 257, {{D0, 0xABCD}}, -1, {}, -1, -1, 0x10000, true},
    // move.l 0x20010,%d0
    {"ea_absolute_long", MODELS_ALL, {0x2039, 0x0002, 0x0010}, {}, 0x0, {{0x20010, 0x5A5A}}, 257, {{D0, 0x5A5A}}, -1, {}, -1, -1, 0x10000, true},
    // move.w (%a0)+,%d0; move.w (%a0),%d1
    {"ea_indirect_and_postincrement_word", MODELS_ALL, {0x3018, 0x3210}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x11112222}}, 257, {{D0, 0x1111}, {D1, 0x2222}, {A0, 0x20002}}, -1, {}, -1, -1, 0x10000, true},
    // lea %d0,%a0
    {"ea_lea_of_data_register_is_address_error", MODELS_ALL, {0x41C0}, {}, 0x0, {}, 3, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // move.l %d0,#0x12345678
    {"ea_store_to_immediate_stores_nothing", MODELS_ALL, {0x29C0, 0x1234, 0x5678}, {{D0, 0x5}}, 0x0, {}, 257, {{D0, 0x5}}, 0x0, {}, -1, -1, 0x10000, true},
    // bsr.w 1f; moveq #1,%d0; halt; 1: move.l (%sp),%d1; rts
    {"bsr_w_and_rts", MODELS_ALL, {0x6100, 0x0006, 0x7001, 0x4AC8, 0x2217, 0x4E75}, {}, 0x0, {}, 257, {{D0, 0x1}, {D1, 0x10004}, {A7, 0x3F000}}, -1, {}, 0x10008, -1, 0x10000, true},
    // bsr.l 1f; halt; 1: move.l (%sp),%d1
    {"bsr_l_pushes_address_plus_6", MODELS_ISA_B, {0x61FF, 0x0000, 0x0006, 0x4AC8, 0x2217}, {}, 0x0, {}, 257, {{D1, 0x10006}, {A7, 0x3EFFC}}, -1, {}, -1, -1, 0x10000, true},
    // bra.l 1f; moveq #1,%d0; 1: moveq #2,%d1
    {"bra_l_on_bra_l_models", MODEL_M5208 | MODEL_CFV4E | MODEL_ANY, {0x60FF, 0x0000, 0x0006, 0x7001, 0x7202}, {}, 0x0, {}, 257, {{D0, 0x0}, {D1, 0x2}}, -1, {}, -1, -1, 0x10000, true},
    // bra.l 1f
    {"bra_l_undefined_on_m5206", MODEL_M5206, {0x60FF, 0x0000, 0x0006}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // bsr.l 1f
    {"bsr_l_undefined_without_isa_b", MODEL_M5206 | MODEL_M5208, {0x61FF, 0x0000, 0x0006}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // beq.w 1f; moveq #1,%d0; 1: moveq #2,%d1
    {"beq_w_taken", MODELS_ALL, {0x6700, 0x0004, 0x7001, 0x7202}, {}, 0x4, {}, 257, {{D0, 0x0}, {D1, 0x2}}, -1, {}, -1, -1, 0x10000, true},
    // beq.l 1f; moveq #1,%d0; 1: moveq #2,%d1
    {"beq_l_not_taken", MODELS_ISA_B, {0x67FF, 0x0000, 0x0006, 0x7001, 0x7202}, {}, 0x0, {}, 257, {{D0, 0x1}, {D1, 0x2}}, -1, {}, -1, -1, 0x10000, true},
    // bra.w 0x12000
    {"bra_to_next_page", MODELS_ALL, {0x6000, 0x1FFE}, {}, 0x0, {{0x12000, 0x70054AC8}}, 257, {{D0, 0x5}}, -1, {}, 0x12004, -1, 0x10000, true},
    // jsr (%sp)
    {"jsr_through_a7_uses_the_old_a7", MODELS_ALL, {0x4E97}, {{A7, 0x20100}}, 0x0, {{0x20100, 0x70014AC8}}, 257, {{D0, 0x1}, {A7, 0x200FC}}, -1, {{0x200FC, 0x10002}}, 0x20104, -1, 0x10000, true},
    // jmp (%a0)
    {"jmp_indirect", MODELS_ALL, {0x4ED0}, {{A0, 0x20100}}, 0x0, {{0x20100, 0x70024AC8}}, 257, {{D0, 0x2}, {A7, 0x3F000}}, -1, {}, 0x20104, -1, 0x10000, true},
    // link.w %a6,#-8
    {"link", MODELS_ALL, {0x4E56, 0xFFF8}, {{A6, 0x1234}}, 0x0, {}, 257, {{A6, 0x3EFFC}, {A7, 0x3EFF4}}, -1, {{0x3EFFC, 0x1234}}, -1, -1, 0x10000, true},
    // link.w %a6,#-8; unlk %a6
    {"link_unlk", MODELS_ALL, {0x4E56, 0xFFF8, 0x4E5E}, {{A6, 0x1234}}, 0x0, {}, 257, {{A6, 0x1234}, {A7, 0x3F000}}, -1, {}, -1, -1, 0x10000, true},
    // seq %d0
    {"scc_seq_true", MODELS_ALL, {0x57C0}, {{D0, 0x1200}}, 0x4, {}, 257, {{D0, 0x12FF}}, 0x4, {}, -1, -1, 0x10000, true},
    // seq %d0
    {"scc_seq_false", MODELS_ALL, {0x57C0}, {{D0, 0x12FF}}, 0x0, {}, 257, {{D0, 0x1200}}, -1, {}, -1, -1, 0x10000, true},
    // tpf.w #1; moveq #3,%d0
    {"tpf_skips_one_word", MODELS_ALL, {0x51FA, 0x0001, 0x7003}, {}, 0x0, {}, 257, {{D0, 0x3}}, -1, {}, -1, -1, 0x10000, true},
    // tpf.l #1; moveq #3,%d0
    {"tpf_skips_two_words", MODELS_ALL, {0x51FB, 0x0000, 0x0001, 0x7003}, {}, 0x0, {}, 257, {{D0, 0x3}}, -1, {}, -1, -1, 0x10000, true},
    // tpf
    {"tpf_opmode_0_is_undefined", MODELS_ALL, {0x51F8}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // nop; pulse; moveq #4,%d0
    {"nop_and_pulse", MODELS_ALL, {0x4E71, 0x4ACC, 0x7004}, {}, 0x0, {}, 257, {{D0, 0x4}}, -1, {}, -1, -1, 0x10000, true},
    // trap #0
    {"trap_0", MODELS_ALL, {0x4E40}, {}, 0x0, {}, 32, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // moveq #1,%d0; trap #15
    {"trap_15", MODELS_ALL, {0x7001, 0x4E4F}, {}, 0x0, {}, 47, {{D0, 0x1}}, -1, {}, 0x10002, -1, 0x10000, true},
    // illegal
    {"illegal", MODELS_ALL, {0x4AFC}, {}, 0x0, {}, 4, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // halt
    {"halt_pc_after_opcode", MODELS_ALL, {0x4AC8}, {}, 0x0, {}, 257, {}, -1, {}, 0x10002, -1, 0x10000, true},
    // line a
    {"line_a", MODEL_M5206, {0xA000}, {}, 0x0, {}, 10, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // line f
    {"line_f", MODELS_ALL, {0xF000}, {}, 0x0, {}, 11, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // ori.b #0,%d0
    {"undefined_opcode_raises", MODELS_ALL, {0x0000, 0x0000}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // moveq #9,%d0;  .short 0
    {"undefined_after_an_instruction", MODELS_ALL, {0x7009, 0x0000}, {}, 0x0, {}, 61, {{D0, 0x9}}, -1, {}, 0x10002, -1, 0x10000, true},
    // move.w #0x2700,%sr
    {"privileged_move_to_sr_reads_no_immediate", MODELS_ALL, {0x46FC, 0x2700}, {}, 0x0, {}, 8, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // move.w %sr,%d0
    {"privileged_move_from_sr", MODELS_ALL, {0x40C0}, {}, 0x0, {}, 8, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // movec %d0,%cacr
    {"privileged_movec", MODELS_ALL, {0x4E7B, 0x0002}, {}, 0x0, {}, 8, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // stop #0x2000
    {"privileged_stop", MODELS_ALL, {0x4E72, 0x2000}, {}, 0x0, {}, 8, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // rte
    {"privileged_rte", MODELS_ALL, {0x4E73}, {}, 0x0, {}, 8, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // move.l %a0,%usp
    {"privileged_move_usp", MODEL_M5208 | MODEL_CFV4E | MODEL_ANY, {0x4E60}, {}, 0x0, {}, 8, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // strldsr #0x2700
    {"strldsr_privileged", MODELS_ISA_APLUS, {0x40E7, 0x46FC, 0x2700}, {}, 0x0, {}, 8, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // strldsr
    {"strldsr_bad_second_word_undefined", MODELS_ISA_APLUS, {0x40E7, 0x1234}, {}, 0x0, {}, 61, {}, -1, {}, 0x10000, -1, 0x10000, true},
    // sub.l %d1,%d0; move.l (%a0),%d2
    {"fault_mid_block_keeps_lazy_flags", MODELS_ALL, {0x9081, 0x2410}, {{D0, 0x5}, {D1, 0x5}, {A0, 0x90000}}, 0x0, {}, 2, {}, 0x4, {}, 0x10002, 0x90000, 0x10000, true},
    // add.l %d1,%d0; move.l %d0,(%a0)
    {"fault_in_store_after_add_keeps_flags", MODELS_ALL, {0xD081, 0x2080}, {{D0, 0xFFFFFFFF}, {D1, 0x1}, {A0, 0x90000}}, 0x0, {}, 2, {{D0, 0x0}}, 0x15, {}, 0x10002, 0x90000, 0x10000, true},
    // add.l %d3,%d1; bra.s 1f; nop; 1: addx.l %d2,%d0: X stored at the end of one block, read by the next
    {"x_of_add_reaches_addx_of_next_block", MODELS_ALL, {0xD283, 0x6002, 0x4E71, 0xD182}, {{D0, 0x5}, {D1, 0xFFFFFFFF}, {D2, 0x7}, {D3, 0x1}}, 0x0, {}, 257, {{D0, 0xD}, {D1, 0x0}}, 0x0, {}, -1, -1, 0x10000, true},
    // subq.l #1,%d1; bra.s 1f; nop; 1: subx.l %d2,%d0: the borrow of a constant as X
    {"x_of_subq_reaches_subx_of_next_block", MODELS_ALL, {0x5381, 0x6002, 0x4E71, 0x9182}, {{D0, 0xA}, {D1, 0x0}, {D2, 0x3}}, 0x0, {}, 257, {{D0, 0x6}, {D1, 0xFFFFFFFF}}, 0x0, {}, -1, -1, 0x10000, true},
    // addq.l #1,%d1; bra.s 1f; nop; 1: addq.l #1,%d1: X of the last write, 0 after a carry the block before
    {"x_cleared_by_next_block", MODELS_ALL, {0x5281, 0x6002, 0x4E71, 0x5281}, {{D1, 0xFFFFFFFF}}, 0x0, {}, 257, {{D1, 0x1}}, 0x0, {}, -1, -1, 0x10000, true},
    // Z before ADDX, SUBX and NEGX from each kind of flags (they read Z alone and only clear it):
    // cmp.b %d1,%d0; addx.l %d3,%d2: Z of the low bytes stays through a zero sum
    {"addx_keeps_z_of_cmp_b", MODELS_ISA_B, {0xB001, 0xD583}, {{D0, 0x100}, {D1, 0x0}, {D2, 0xFFFFFFFF}, {D3, 0x0}}, 0x10, {}, 257, {{D2, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // cmp.w %d1,%d0; addx.l %d3,%d2
    {"addx_keeps_z_of_cmp_w", MODELS_ISA_B, {0xB041, 0xD583}, {{D0, 0x10000}, {D1, 0x0}, {D2, 0xFFFFFFFF}, {D3, 0x0}}, 0x10, {}, 257, {{D2, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // cmp.b %d1,%d0; subx.l %d3,%d2
    {"subx_keeps_z_of_cmp_b", MODELS_ISA_B, {0xB001, 0x9583}, {{D0, 0x100}, {D1, 0x0}, {D2, 0x1}, {D3, 0x0}}, 0x10, {}, 257, {{D2, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // moveq #0,%d0; addx.l %d3,%d2
    {"addx_keeps_z_of_moveq", MODELS_ALL, {0x7000, 0xD583}, {{D2, 0xFFFFFFFF}, {D3, 0x0}}, 0x10, {}, 257, {{D2, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // moveq #1,%d0; addx.l %d3,%d2: Z clear before stays clear
    {"addx_zero_sum_after_moveq_1", MODELS_ALL, {0x7001, 0xD583}, {{D2, 0xFFFFFFFF}, {D3, 0x0}}, 0x10, {}, 257, {{D2, 0x0}}, 0x11, {}, -1, -1, 0x10000, true},
    // lsl.l #1,%d0; addx.l %d3,%d2: Z and X of a shift
    {"addx_after_shift", MODELS_ALL, {0xE388, 0xD583}, {{D0, 0x80000000}, {D2, 0xFFFFFFFF}, {D3, 0x0}}, 0x0, {}, 257, {{D0, 0x0}, {D2, 0x0}}, 0x15, {}, -1, -1, 0x10000, true},
    // sub.l %d1,%d0; addx.l %d3,%d2: Z of a difference, X clear
    {"addx_after_sub", MODELS_ALL, {0x9081, 0xD583}, {{D0, 0x5}, {D1, 0x5}, {D2, 0x0}, {D3, 0x0}}, 0x11, {}, 257, {{D0, 0x0}, {D2, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // moveq #0,%d0; negx.l %d2
    {"negx_keeps_z_of_moveq", MODELS_ALL, {0x7000, 0x4082}, {{D2, 0x0}}, 0x0, {}, 257, {{D2, 0x0}}, 0x4, {}, -1, -1, 0x10000, true},
    // add.l %d3,%d1; addx.l %d2,%d0: X read again in its own block
    {"x_of_add_read_in_its_block", MODELS_ALL, {0xD283, 0xD182}, {{D0, 0x5}, {D1, 0xFFFFFFFF}, {D2, 0x7}, {D3, 0x1}}, 0x0, {}, 257, {{D0, 0xD}, {D1, 0x0}}, 0x0, {}, -1, -1, 0x10000, true},
    // A fault in an instruction's second access finds the registers its first
    // access's operand steps as they were: the instruction can start again.
    // moveq #5,%d2; move.l (%a0)+,(%a1)+
    {"fault_in_store_keeps_source_postincrement", MODELS_ALL, {0x7405, 0x22D8}, {{A0, 0x20000}, {A1, 0x90000}}, 0x10, {{0x20000, 0x11223344}}, 2, {{A0, 0x20000}, {A1, 0x90000}, {D2, 0x5}}, 0x10, {}, 0x10002, 0x90000, 0x10000, true},
    // lea (4,%a0),%a0; move.l (%a0)+,(%a1)+
    {"fault_in_store_after_lea_keeps_its_result", MODELS_ALL, {0x41E8, 0x0004, 0x22D8}, {{A0, 0x20000}, {A1, 0x90000}}, 0x0, {}, 2, {{A0, 0x20004}, {A1, 0x90000}}, -1, {}, 0x10004, 0x90000, 0x10000, true},
    // move.w -(%a0),(8,%a1)
    {"fault_in_store_keeps_source_predecrement", MODELS_ALL, {0x3360, 0x0008}, {{A0, 0x20004}, {A1, 0x90000}}, 0x0, {}, 2, {{A0, 0x20004}, {A1, 0x90000}}, -1, {}, 0x10000, 0x90008, 0x10000, true},
    // move.b (%a0)+,-(%a1)
    {"fault_in_store_keeps_both_steps", MODELS_ALL, {0x1318}, {{A0, 0x20000}, {A1, 0x90004}}, 0x0, {}, 2, {{A0, 0x20000}, {A1, 0x90004}}, -1, {}, 0x10000, 0x90003, 0x10000, true},
    // moveq #5,%d2; move.l %d2,-(%sp)
    {"fault_in_push_keeps_a7", MODELS_ALL, {0x7405, 0x2F02}, {{A7, 0x90004}}, 0x0, {}, 2, {{A7, 0x90004}, {D2, 0x5}}, -1, {}, 0x10002, 0x90000, 0x10000, true},
    // pea (%a1)
    {"fault_in_pea_keeps_a7", MODELS_ALL, {0x4851}, {{A1, 0x1008}, {A7, 0x90004}}, 0x0, {}, 2, {{A7, 0x90004}}, -1, {}, 0x10000, 0x90000, 0x10000, true},
    // move.l %d0,-(%sp); move.l %d1,(%a1)
    {"fault_after_push_keeps_the_push", MODELS_ALL, {0x2F00, 0x2281}, {{A7, 0x21000}, {D0, 0x11223344}, {A1, 0x90000}}, 0x0, {}, 2, {{A7, 0x20FFC}}, -1, {{0x20FFC, 0x11223344}}, 0x10002, 0x90000, 0x10000, true},
    // movem.l (%a0),%d0-%d3: the last two longs are unmapped
    {"movem_load_fault_keeps_registers", MODELS_ALL, {0x4CD0, 0x000F}, {{A0, 0x7FFF8}, {D0, 0x1}, {D1, 0x2}, {D2, 0x3}, {D3, 0x4}}, 0x0, {}, 2, {{A0, 0x7FFF8}, {D0, 0x1}, {D1, 0x2}, {D2, 0x3}, {D3, 0x4}}, -1, {}, 0x10000, 0x80000, 0x10000, true},
    // divu.w (%a0)+,%d1 by zero: raised at the divide, before its step
    {"zero_divide_keeps_postincrement", MODELS_ALL, {0x82D8}, {{A0, 0x20000}, {D1, 0x1234}}, 0x0, {{0x20000, 0x0}}, 5, {{A0, 0x20000}, {D1, 0x1234}}, -1, {}, 0x10000, -1, 0x10000, true},
    // adda.l (%a0)+,%a0: the sum of the stepped register and the long
    {"adda_postincrement_same_register", MODELS_ALL, {0xD1D8}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x100}}, 257, {{A0, 0x20104}}, -1, {}, -1, -1, 0x10000, true},
    // movea.l (%a0)+,%a0: the long loaded
    {"movea_postincrement_same_register", MODELS_ALL, {0x2058}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x12345678}}, 257, {{A0, 0x12345678}}, -1, {}, -1, -1, 0x10000, true},
    // cmpa.l (%a0)+,%a0: compares the stepped register
    {"cmpa_postincrement_same_register", MODELS_ALL, {0xB1D8}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x20004}}, 257, {{A0, 0x20004}}, 0x4, {}, -1, -1, 0x10000, true},
    // move.l (%a0)+,(8,%a1,%a0.l): the index is the stepped register
    {"move_index_sees_postincrement", MODELS_ALL, {0x2398, 0x8808}, {{A0, 0x20000}, {A1, 0x1000}}, 0x0, {{0x20000, 0xCAFEBABE}}, 257, {{A0, 0x20004}}, 0x8, {{0x2100C, 0xCAFEBABE}}, -1, -1, 0x10000, true},
    // move.l (%a0)+,(%a0)+
    {"move_postincrement_twice_same_register", MODELS_ALL, {0x20D8}, {{A0, 0x20000}}, 0x0, {{0x20000, 0xAABBCCDD}}, 257, {{A0, 0x20008}}, 0x8, {{0x20004, 0xAABBCCDD}}, -1, -1, 0x10000, true},
    // move.l -(%a0),-(%a0)
    {"move_predecrement_twice_same_register", MODELS_ALL, {0x2120}, {{A0, 0x20008}}, 0x0, {{0x20004, 0x55667788}}, 257, {{A0, 0x20000}}, 0x0, {{0x20000, 0x55667788}}, -1, -1, 0x10000, true},
    // move.l %a0,-(%a0): the value stored is the register before the step
    {"move_address_register_to_its_predecrement", MODELS_ALL, {0x2108}, {{A0, 0x20008}}, 0x0, {}, 257, {{A0, 0x20004}}, 0x0, {{0x20004, 0x20008}}, -1, -1, 0x10000, true},
    // movem.l (%a0),%d0/%a0: the base register loaded last
    {"movem_load_base_register", MODELS_ALL, {0x4CD0, 0x0101}, {{A0, 0x20000}}, 0x0, {{0x20000, 0x1}, {0x20004, 0x20100}}, 257, {{D0, 0x1}, {A0, 0x20100}}, -1, {}, -1, -1, 0x10000, true},
    // moveq #5,%d0; moveq #6,%d1
    {"fetch_stops_before_unmapped_page", MODELS_ALL, {0x7005, 0x7206}, {}, 0x0, {}, 2, {{D0, 0x5}, {D1, 0x6}}, -1, {}, 0x80000, -1, 0x7FFFC, false},
    // move.l #0x12345678,%d0
    {"fetch_of_straddling_first_instruction_faults", MODELS_ALL, {0x203C, 0x1234, 0x5678}, {}, 0x0, {}, 2, {{D0, 0x0}}, -1, {}, 0x7FFFC, 0x80000, 0x7FFFC, false},
    // moveq #1,%d1; move.l #0x12345678,%d0
    {"fetch_of_straddling_later_instruction_faults_there", MODELS_ALL, {0x7201, 0x203C, 0x1234, 0x5678}, {}, 0x0, {}, 2, {{D0, 0x0}, {D1, 0x1}}, -1, {}, 0x7FFFC, 0x80000, 0x7FFFA, false},
};

uint32_t &reg_of(M68kCpuState *env, Reg r)
{
    return r < A0 ? env->dregs[r] : env->aregs[r - A0];
}

class SnippetTest : public testing::TestWithParam<const SnippetCase *> {};

TEST_P(SnippetTest, RunsOnEveryModel)
{
    const SnippetCase &c = *GetParam();
    M68kCpuState *env = snippet_machine();
    for (int m = 0; m < 4; m++) {
        if ((c.models & (1u << m)) == 0) {
            continue;
        }
        const SnippetModel &model = kSnippetModels[m];
        SCOPED_TRACE(model.name);
        snippet_select_model(model);
        std::vector<uint16_t> code = c.code;
        if (c.append_halt) {
            code.push_back(0x4AC8);
        }
        snippet_load(code, c.address);
        for (const RegValue &r : c.in) {
            reg_of(env, r.reg) = r.value;
        }
        env->SR = c.ccr_in;
        for (const MemValue &mv : c.mem_in) {
            snippet_write32(mv.address, mv.value);
        }
        int result = snippet_run();
        EXPECT_EQ(result, c.exception);
        for (const RegValue &r : c.out) {
            EXPECT_EQ(reg_of(env, r.reg), r.value)
                << (r.reg < A0 ? "D" : "A") << (r.reg & 7);
        }
        if (c.ccr_out >= 0) {
            EXPECT_EQ(env->SR & 0x1F, static_cast<uint32_t>(c.ccr_out)) << "CCR";
        }
        for (const MemValue &mv : c.mem_out) {
            EXPECT_EQ(snippet_read32(mv.address), mv.value) << std::hex << "at 0x" << mv.address;
        }
        if (c.pc_out >= 0) {
            EXPECT_EQ(env->PC, static_cast<uint32_t>(c.pc_out)) << "PC";
        } else if (c.exception == EXC_SEMIHOSTING && c.append_halt) {
            EXPECT_EQ(env->PC, c.address + 2 * static_cast<uint32_t>(code.size())) << "PC";
        }
        if (c.fault_out >= 0) {
            EXPECT_EQ(env->fault_address, static_cast<uint32_t>(c.fault_out)) << "fault address";
        }
    }
}

std::vector<const SnippetCase *> all_cases()
{
    std::vector<const SnippetCase *> v;
    for (const SnippetCase &c : kCases) {
        v.push_back(&c);
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Snippets, SnippetTest, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<const SnippetCase *> &info) {
                             return std::string(info.param->name);
                         });


// Scc Dn and Bcc.S for every condition and every CCR value (the flags come
// from MOVE to CCR, so they start in CCR form), and after a SUB whose lazy
// flags are folded by the condition test.
TEST(SnippetConditions, SccAndBccEveryConditionEveryCcr)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    for (int c = 0; c < 16; c++) {
        for (uint32_t f = 0; f < 16; f++) {
            SCOPED_TRACE(testing::Message() << "cond " << c << " ccr " << f);
            // move.w #f,%ccr; scc %d0; bcc.s +2; addq.l #1,%a1; halt
            uint16_t scc = static_cast<uint16_t>(0x50C0 | (c << 8));
            uint16_t bcc = static_cast<uint16_t>(0x6002 | (c << 8));
            if (c == 1) {
                bcc = 0x4E71; // condition 1 with Bcc is BSR: replaced by NOP
            }
            snippet_load({0x44FC, static_cast<uint16_t>(f), scc, bcc, 0x5289, 0x4AC8});
            env->dregs[0] = 0x12345600;
            ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
            bool holds = snippet_condition_holds(c, f);
            EXPECT_EQ(env->dregs[0], holds ? 0x123456FFu : 0x12345600u);
            if (c != 1) {
                EXPECT_EQ(env->aregs[1], holds ? 0u : 1u);
            }
            EXPECT_EQ(env->SR & 0xF, f);
        }
    }
}

TEST(SnippetConditions, BranchAfterLazyCompare)
{
    struct Case {
        uint32_t a, b;
    };
    const Case cases[] = {{1, 2}, {2, 1}, {5, 5}, {0x80000000, 1}, {0x7FFFFFFF, 0xFFFFFFFF}, {0, 0x80000000}};
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    for (const Case &k : cases) {
        for (int c = 2; c < 16; c++) {
            // cmp.l %d1,%d0; scc %d2; halt
            snippet_load({0xB081, static_cast<uint16_t>(0x50C2 | (c << 8)), 0x4AC8});
            env->dregs[0] = k.a;
            env->dregs[1] = k.b;
            ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
            uint32_t r = k.a - k.b;
            uint32_t f = (r & 0x80000000 ? 8 : 0) | (r == 0 ? 4 : 0) |
                         (((k.a ^ k.b) & (k.a ^ r)) >> 31 ? 2 : 0) | (k.a < k.b ? 1 : 0);
            EXPECT_EQ(env->dregs[2] & 0xFF, snippet_condition_holds(c, f) ? 0xFFu : 0u)
                << std::hex << k.a << " " << k.b << " cond " << std::dec << c;
        }
    }
}

// Scc and then Bcc.S straight after each lazy kind that a condition can
// test without evaluating the flags: a 32-bit compare and a logic result.
TEST(SnippetConditions, SccAndBccAfterCompareAndTest)
{
    struct Case {
        uint16_t setter; // cmp.l %d1,%d0 or tst.l %d0
        uint32_t a, b;
    };
    const Case cases[] = {{0xB081, 3, 3},          {0xB081, 0xFFFFFFFF, 1}, {0xB081, 1, 0xFFFFFFFF},
                          {0xB081, 0x80000000, 0x7FFFFFFF}, {0xB081, 0x7FFFFFFF, 0x80000000},
                          {0x4A80, 0, 0},          {0x4A80, 1, 0},          {0x4A80, 0x80000000, 0},
                          {0x4A80, 0x7FFFFFFF, 0}, {0x4A80, 0xFFFFFFFF, 0}};
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    for (const Case &k : cases) {
        uint32_t r = k.a - k.b;
        uint32_t f = (r & 0x80000000 ? 8 : 0) | (r == 0 ? 4 : 0);
        if (k.setter == 0xB081) {
            f |= (((k.a ^ k.b) & (k.a ^ r)) >> 31 ? 2 : 0) | (k.a < k.b ? 1 : 0);
        }
        for (int c = 2; c < 16; c++) {
            // setter; scc %d2; bcc.s +2; addq.l #1,%a1; halt
            snippet_load({k.setter, static_cast<uint16_t>(0x50C2 | (c << 8)),
                          static_cast<uint16_t>(0x6002 | (c << 8)), 0x5289, 0x4AC8});
            env->dregs[0] = k.a;
            env->dregs[1] = k.b;
            env->aregs[1] = 0;
            ASSERT_EQ(snippet_run(), EXC_SEMIHOSTING);
            bool holds = snippet_condition_holds(c, f);
            EXPECT_EQ(env->dregs[2] & 0xFF, holds ? 0xFFu : 0u)
                << std::hex << k.setter << " " << k.a << " " << k.b << " cond " << std::dec << c;
            EXPECT_EQ(env->aregs[1], holds ? 0u : 1u)
                << std::hex << k.setter << " " << k.a << " " << k.b << " cond " << std::dec << c;
            EXPECT_EQ(env->SR & 0xF, f);
        }
    }
}

} // namespace

namespace {

// moveq #1,%d0; moveq #2,%d1; beq.s +2; moveq #3,%d2; halt
const std::vector<uint16_t> kDebugCode = {0x7001, 0x7202, 0x6702, 0x7403, 0x4AC8};

TEST(SnippetDebug, BreakpointStopsBeforeTheInstruction)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[1]);
    snippet_load(kDebugCode);
    BreakpointRecord *bp = nullptr;
    ASSERT_EQ(cpu_breakpoint_add(env, SNIPPET_CODE + 2, 0, &bp), 0);
    EXPECT_EQ(snippet_run(), EXIT_DEBUG);
    EXPECT_EQ(env->PC, SNIPPET_CODE + 2);
    EXPECT_EQ(env->dregs[0], 1u);
    EXPECT_EQ(env->dregs[1], 0u);
    // At a breakpoint on the block's first instruction nothing runs.
    EXPECT_EQ(snippet_run(), EXIT_DEBUG);
    EXPECT_EQ(env->PC, SNIPPET_CODE + 2);
    // Deleting the breakpoint drops that block too.
    cpu_breakpoint_delete(env, bp);
    EXPECT_EQ(snippet_run(), EXC_SEMIHOSTING);
    EXPECT_EQ(env->dregs[1], 2u);
    EXPECT_EQ(env->dregs[2], 3u);
}

TEST(SnippetDebug, SingleStepStopsAfterEachInstruction)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[1]);
    snippet_load(kDebugCode);
    cpu_set_single_step(env, STEP_FLAG_ENABLE);
    // The branch is not taken (moveq #2 cleared Z): it stops at the next
    // instruction like the others.
    const uint32_t pcs[] = {SNIPPET_CODE + 2, SNIPPET_CODE + 4, SNIPPET_CODE + 6,
                            SNIPPET_CODE + 8};
    for (uint32_t pc : pcs) {
        EXPECT_EQ(snippet_run(), EXIT_DEBUG);
        EXPECT_EQ(env->PC, pc);
    }
    EXPECT_EQ(env->dregs[1], 2u);
    EXPECT_EQ(env->dregs[2], 3u);
    cpu_set_single_step(env, 0);
    EXPECT_EQ(snippet_run(), EXC_SEMIHOSTING);
}

// Blocks are shared by every CPU, and one CPU steps while others run the same
// code: a stepping CPU must not run a block made for running, nor a running
// CPU a block made for stepping. The other CPU is the same state with its flag
// changed directly (no flush, as for blocks another thread made meanwhile).
TEST(SnippetDebug, SteppingAndRunningCpusDoNotShareBlocks)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[1]);
    snippet_load(kDebugCode);
    struct Case {
        uint32_t step_flags;
        int result;
        uint32_t pc;
    };
    for (Case c : {Case{STEP_FLAG_ENABLE, EXIT_DEBUG, SNIPPET_CODE + 2},
                   Case{0, EXC_SEMIHOSTING, SNIPPET_CODE + 10},
                   Case{STEP_FLAG_ENABLE, EXIT_DEBUG, SNIPPET_CODE + 2}}) {
        env->single_step_flags = c.step_flags;
        env->PC = SNIPPET_CODE;
        EXPECT_EQ(snippet_run(), c.result) << c.step_flags;
        EXPECT_EQ(env->PC, c.pc) << c.step_flags;
    }
    env->single_step_flags = 0;
}

} // namespace
