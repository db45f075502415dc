// The decoder against libopcodes' m68k printer, and translator properties
// that the op stream shows: temps freed per instruction, helper call flags,
// the placeholder globals, the pc map, the decode table of each model.
#define PACKAGE "zorv-m68k"
#define PACKAGE_VERSION "1"
#include <dis-asm.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/frontend-hooks.h"
#include "engine/translation-cache.h"
#include "guest-m68k/helpers.h"
#include "guest-m68k/translate.h"
#include "tests/guest-m68k/snippet-machine.h"

namespace {

void write_words(uint32_t address, const std::vector<uint16_t> &words)
{
    for (size_t i = 0; i < words.size(); i++) {
        uint8_t *p = snippet_host(address + 2 * static_cast<uint32_t>(i));
        p[0] = static_cast<uint8_t>(words[i] >> 8);
        p[1] = static_cast<uint8_t>(words[i]);
    }
}

struct Translated {
    uint32_t length;
    int32_t raised;
};

// Translates the one instruction at SNIPPET_CODE into a fresh op stream.
Translated translate_at_code(M68kCpuState *env)
{
    static TranslatedBlock tb;
    tb.pc = SNIPPET_CODE;
    codegen_block_start(&tcg_ctx);
    TranslateContext ctx{};
    ctx.env = env;
    ctx.tb = &tb;
    ctx.pc = SNIPPET_CODE;
    ctx.insn_pc = SNIPPET_CODE;
    ctx.cc_op = CC_OP_UNKNOWN;
    ctx.raised = -1;
    ctx.fetch_ok_page = 1;
    translate_one_insn(&ctx);
    return {ctx.pc - SNIPPET_CODE, ctx.raised};
}

// libopcodes' printer for one model.
struct Printer {
    disassemble_info info;
    disassembler_ftype print;
    std::string text;
    uint8_t bytes[16];
};

int printer_output(void *stream, const char *format, ...)
{
    auto *p = static_cast<Printer *>(stream);
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    p->text += buf;
    return n;
}

int printer_styled_output(void *stream, enum disassembler_style, const char *format, ...)
{
    auto *p = static_cast<Printer *>(stream);
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    p->text += buf;
    return n;
}

void printer_address(bfd_vma address, disassemble_info *info)
{
    info->fprintf_func(info->stream, "0x%lx", static_cast<unsigned long>(address));
}

unsigned long model_mach(int model)
{
    switch (model) {
    case 0:
        return bfd_mach_mcf_isa_a;
    case 1:
        return bfd_mach_mcf_isa_aplus_emac;
    case 2:
        return bfd_mach_mcf_isa_b_float_emac;
    default:
        return bfd_mach_mcf_isa_c_emac;
    }
}

void printer_init(Printer *p, int model)
{
    memset(&p->info, 0, sizeof p->info);
    init_disassemble_info(&p->info, p, printer_output, printer_styled_output);
    p->info.arch = bfd_arch_m68k;
    p->info.mach = model_mach(model);
    p->info.endian = BFD_ENDIAN_BIG;
    p->info.read_memory_func = buffer_read_memory;
    p->info.print_address_func = printer_address;
    p->info.buffer = p->bytes;
    p->info.buffer_length = sizeof p->bytes;
    p->info.buffer_vma = SNIPPET_CODE;
    disassemble_init_for_target(&p->info);
    p->print = disassembler(bfd_arch_m68k, true, p->info.mach, nullptr);
}

// Length the printer gives, or 0 when it does not accept the word.
int printed_length(Printer *p, const std::vector<uint16_t> &words)
{
    for (size_t i = 0; i < 8; i++) {
        p->bytes[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        p->bytes[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
    p->text.clear();
    int n = p->print(SNIPPET_CODE, &p->info);
    if (n <= 0 || p->text.rfind(".short", 0) == 0 || p->text.find("(bad)") != std::string::npos) {
        return 0;
    }
    return n;
}

bool is_intended_stop(int32_t raised)
{
    // The translator stops reading extension words where it raises: the
    // supervisor-only instructions read none, an invalid address or index
    // form ends at the word that shows it, and undefined extension words,
    // unclaimed A-line/F-line opcodes (the FPU and MAC rows until those units
    // exist) end the instruction there.
    return raised == EXC_PRIVILEGE_VIOLATION || raised == EXC_ADDRESS_ERROR ||
           raised == EXC_UNDEFINED_OPCODE || raised == EXC_LINE_1010 ||
           raised == EXC_LINE_1111;
}

// Words whose decoding the models intend to differ from the printer's ISA:
// 0x60FF is BRA with a 32-bit displacement wherever the model has FEAT_BRA_L,
// while the printer's ISA A+ and ISA C read it as BRA.S with displacement -1.
// MOVE.L #imm,ACCEXT01/ACCEXT23 (0xAB3C, 0xAF3C) carries its long as the
// assembler emits it, while the printer reads the word as MOVE.L A4,ACCEXTn.
bool is_intended_difference(int model, uint32_t word)
{
    return (word == 0x60FF && (model == 1 || model == 3)) ||
           ((word == 0xAB3C || word == 0xAF3C) && model != 0);
}

// The instruction families whose accept/reject verdict must agree with the
// printer's: LEA, PEA, JMP and JSR (control addressing modes only) and TAS.
// The rest of the table still runs forms that libopcodes rejects for the
// model (byte and word sizes of ColdFire's long-only arithmetic, among
// others); those are counted and shown, not yet failed.
bool is_rejection(int32_t raised)
{
    return raised == EXC_UNDEFINED_OPCODE || raised == EXC_ILLEGAL_INSN ||
           raised == EXC_LINE_1010 || raised == EXC_LINE_1111 || raised == EXC_ADDRESS_ERROR;
}

bool verdict_checked(uint32_t w)
{
    return (w & 0xF1C0) == 0x41C0 || (w & 0xFFC0) == 0x4840 || (w & 0xFF80) == 0x4E80 ||
           (w & 0xFFC0) == 0x4AC0;
}

// For every first word accepted both by the model's decode table and by the
// printer for the model's ISA, the translator consumes as many bytes as the
// printer prints, under two patterns of extension words (all 0x0000; all
// 0x0800, which makes index words long-sized and valid on every model). A
// word that only the table accepts must, in the checked families, be
// rejected when translated (an undefined-instruction, illegal, line-A/F or
// address-error exception).
TEST(DecoderCheck, LengthsMatchLibopcodesOnEveryModel)
{
    M68kCpuState *env = snippet_machine();
    for (int m = 0; m < 4; m++) {
        const SnippetModel &model = kSnippetModels[m];
        SCOPED_TRACE(model.name);
        snippet_select_model(model);
        snippet_load({});
        Printer printer;
        printer_init(&printer, m);
        int compared = 0;
        int intended = 0;
        int only_translator = 0;
        int only_printer = 0;
        int mismatches = 0;
        int wrongly_run = 0;
        for (uint32_t w = 0; w < 0x10000; w++) {
            bool translator_accepts = insn_generator(w) != gen_undefined;
            for (uint16_t fill : {uint16_t{0x0000}, uint16_t{0x0800}}) {
                std::vector<uint16_t> words(8, fill);
                words[0] = static_cast<uint16_t>(w);
                int printed = printed_length(&printer, words);
                if (!translator_accepts) {
                    only_printer += printed != 0;
                    continue;
                }
                write_words(SNIPPET_CODE, words);
                Translated t = translate_at_code(env);
                if (printed == 0) {
                    // The verdict: a word of a checked family that the
                    // printer rejects must not run.
                    only_translator++;
                    if (verdict_checked(w) && !is_rejection(t.raised) && wrongly_run++ < 20) {
                        ADD_FAILURE() << std::hex << "word 0x" << w << " fill 0x" << fill
                                      << " runs, but libopcodes rejects it";
                    }
                    continue;
                }
                if (static_cast<int>(t.length) == printed) {
                    compared++;
                } else if (is_intended_stop(t.raised) || is_intended_difference(m, w)) {
                    intended++;
                } else if (mismatches++ < 20) {
                    ADD_FAILURE() << std::hex << "word 0x" << w << " fill 0x" << fill
                                  << ": translator " << std::dec << t.length << " printer "
                                  << printed << " (" << printer.text << ")";
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(wrongly_run, 0);
        EXPECT_GT(compared, 20000);
        printf("%s: %d equal lengths, %d intended early stops, %d accepted only by the "
               "translator, %d only by the printer\n",
               model.name, compared, intended, only_translator, only_printer);
    }
}

TEST(DecodeTable, ModelDifferences)
{
    snippet_machine();
    struct Row {
        int model;
        uint16_t word;
        InsnGenerator generator;
    };
    const Row rows[] = {
        {0, 0x61FF, gen_undefined},  {2, 0x61FF, gen_branch},    {0, 0x60FF, gen_undefined},
        {1, 0x60FF, gen_branch},     {2, 0x60FF, gen_branch},    {3, 0x60FF, gen_branch},
        {0, 0x4AC0, gen_tst},        {2, 0x4AC0, gen_tas},       {0, 0x7100, gen_undefined},
        {2, 0x7100, gen_mvzs},       {0, 0x00C0, gen_undefined}, {1, 0x00C0, gen_bitrev},
        {0, 0xA140, gen_line_a},     {2, 0xA140, gen_mov3q},     {0, 0xB000, gen_undefined},
        {2, 0xB000, gen_cmp},        {0, 0x4E60, gen_undefined}, {1, 0x4E60, gen_privileged},
        {0, 0x4E7B, gen_privileged}, {3, 0x4E7B, gen_privileged}, {0, 0xF340, gen_privileged},
        {3, 0xF340, gen_privileged}, {0, 0x42C0, gen_move_from_ccr}, {0, 0x42C8, gen_undefined},
        {0, 0x4840, gen_swap},       {0, 0x4848, gen_pea},       {0, 0x48C0, gen_ext},
        {0, 0x48D0, gen_movem},      {0, 0x80C0, gen_divw},      {0, 0xC0C0, gen_mulw},
        {0, 0xD188, gen_addsub},     {0, 0xD180, gen_addsubx},   {2, 0xF200, gen_fpu},
        {0, 0xF200, gen_line_f},     {1, 0xA000, gen_mac},       {0, 0xA000, gen_line_a},
    };
    for (const Row &r : rows) {
        snippet_select_model(kSnippetModels[r.model]);
        EXPECT_EQ(insn_generator(r.word), r.generator)
            << kSnippetModels[r.model].name << std::hex << " 0x" << r.word;
    }
}

TEST(DecodeTableDeathTest, BogusRegistrationAborts)
{
    EXPECT_DEATH(register_insn_pattern(gen_nop, 0x1234, 0xFF00),
                 "bogus opcode definition 1234/ff00");
}

// Translates a block at SNIPPET_CODE and returns the op count.
int translate_block_at_code(M68kCpuState *env, TranslatedBlock *tb, bool pcmap)
{
    *tb = TranslatedBlock{};
    tb->pc = SNIPPET_CODE;
    codegen_block_start(&tcg_ctx);
    if (pcmap) {
        m68k_translate_block_pcmap(env, tb);
    } else {
        m68k_translate_block(env, tb);
    }
    return static_cast<int>(gen_opc_ptr - gen_opc_buf);
}

TEST(Translator, TempsAreFreedPerInstruction)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    // 200 x add.l (8,%a0,%d1.l*4),%d0
    std::vector<uint16_t> code;
    for (int i = 0; i < 200; i++) {
        code.push_back(0xD0B0);
        code.push_back(0x1C08);
    }
    snippet_load(code);
    TranslatedBlock tb;
    int ops = translate_block_at_code(env, &tb, false);
    EXPECT_GE(ops, 400);
    EXPECT_GT(tb.icount, 30u);
    EXPECT_LT(tcg_ctx.temp_count - tcg_ctx.global_count, 32);
}

// The op just before a call loads the helper's address into its function temp.
TEST(Translator, HelpersThatTouchStateAreCalledWithFlagsZero)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    const void *state_helpers[] = {
        reinterpret_cast<const void *>(helper_flush_flags),
        reinterpret_cast<const void *>(helper_divu), reinterpret_cast<const void *>(helper_divs),
        reinterpret_cast<const void *>(helper_addx_cc),
        reinterpret_cast<const void *>(helper_subx_cc),
        reinterpret_cast<const void *>(helper_shl_cc),
        reinterpret_cast<const void *>(helper_shr_cc),
        reinterpret_cast<const void *>(helper_sar_cc),
        reinterpret_cast<const void *>(helper_raise_exception),
    };
    // addx.l d1,d0 (its flush has no kind known); cmp.l d1,d0; addx.l d1,d0;
    // subx.l d1,d0; negx.l d0; lsl.l d1,d0; lsr.l #1,d0; asr.l #2,d0; divu.w d1,d0;
    // divs.l d1,d0; bset d1,d0; seq d0; trap #3
    snippet_load({0xD181, 0xB081, 0xD181, 0x9181, 0x4080, 0xE3A8, 0xE288, 0xE480, 0x80C1,
                  0x4C41, 0x0800, 0x03C0, 0x57C0, 0x4E43});
    TranslatedBlock tb;
    translate_block_at_code(env, &tb, false);
    int seen = 0;
    const uint64_t *args = gen_opparam_buf;
    const uint64_t *previous = nullptr;
    uint16_t previous_op = 0;
    for (const uint16_t *op = gen_opc_buf; op < gen_opc_ptr; op++) {
        int n_words;
        if (*op == INDEX_op_call) {
            uint32_t n_out = static_cast<uint32_t>(args[0] >> 16);
            uint32_t n_in = static_cast<uint32_t>(args[0] & 0xFFFF);
            n_words = static_cast<int>(n_out + n_in + 3);
            uint64_t flags = args[1 + n_out + n_in];
            ASSERT_EQ(previous_op, INDEX_op_movi_i64);
            const void *fn = reinterpret_cast<const void *>(previous[1]);
            for (const void *h : state_helpers) {
                if (h == fn) {
                    EXPECT_EQ(flags, 0u);
                    seen++;
                }
            }
        } else if (*op == INDEX_op_nopn) {
            n_words = static_cast<int>(args[0]);
        } else {
            n_words = tcg_op_defs[*op].n_args;
        }
        previous = args;
        previous_op = *op;
        args += n_words;
    }
    // Shifts, ADDX, SUBX, NEGX and flushes of a known kind are inline, and the
    // first flush (of a run-time kind) is a pure call on the lazy fields: the
    // divides' rare-operand paths and the raise remain.
    EXPECT_EQ(seen, 3);
}

TEST(TranslatorDeathTest, PlaceholderGlobalAsOpArgumentIsFatal)
{
    snippet_machine();
    EXPECT_DEATH(
        {
            codegen_block_start(&tcg_ctx);
            TcgI32 t = temp_new_i32(0);
            tcg_gen_mov_i32(t, no_value_marker);
            m68k_check_op_arguments();
        },
        "no_value_marker");
}

// The pc map gives each instruction's address and the lazy flag kind known at
// its start.
TEST(Translator, RestoreAtOpOfThirdInstruction)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[3]);
    // moveq #1,d0; sub.l d1,d0; move.l (a0),d2; nop
    snippet_load({0x7001, 0x9081, 0x2410, 0x4E71});
    TranslatedBlock tb;
    int ops = translate_block_at_code(env, &tb, true);
    int starts = 0;
    for (int i = 0; i < ops; i++) {
        if (gen_opc_instr_start[i]) {
            starts++;
            if (starts == 3) {
                env->CC_OP = CC_OP_CCR;
                m68k_restore_pc_at_op(env, &tb, i);
                EXPECT_EQ(env->PC, SNIPPET_CODE + 4);
                EXPECT_EQ(env->CC_OP, static_cast<uint32_t>(CC_OP_SUB));
            }
        }
    }
    EXPECT_EQ(starts, 4);
}

TEST(Translator, DumpState)
{
    M68kCpuState env{};
    double one = 1.0;
    memcpy(&env.fregs[0], &one, sizeof one);
    env.SR = 0x2015;
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    m68k_cpu_dump_state(&env, f, fprintf, 0);
    fclose(f);
    std::string text(buf, size);
    free(buf);
    EXPECT_NE(text.find("D0 = 00000000   A0 = 00000000   F0 = 3ff0000000000000 (           1)\n"),
              std::string::npos);
    EXPECT_NE(text.find("PC = 00000000   SR = 2015 X-Z-C FPRESULT =            0\n"),
              std::string::npos);
}

} // namespace

namespace {

// NOPs emit no ops, so only the page rule ends the block: after the first
// instruction that starts more than 0x1FDF bytes into it.
TEST(Translator, BlockEndsAfterOffset8160)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    snippet_load(std::vector<uint16_t>(4200, 0x4E71));
    TranslatedBlock tb;
    translate_block_at_code(env, &tb, false);
    EXPECT_EQ(tb.size, 0x1FE2);
    EXPECT_EQ(tb.icount, 0x1FE2u / 2);
}

TEST(Translator, InstructionLimitFromCflags)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[0]);
    snippet_load(std::vector<uint16_t>(100, 0x4E71));
    TranslatedBlock tb{};
    tb.pc = SNIPPET_CODE;
    tb.cflags = 3;
    codegen_block_start(&tcg_ctx);
    m68k_translate_block(env, &tb);
    EXPECT_EQ(tb.size, 6);
    EXPECT_EQ(tb.icount, 3u);
}

} // namespace
