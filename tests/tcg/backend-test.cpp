// x86-64 back end: prologue, constant forms, guest memory access, branches,
// byte registers; checked by running the code and by its disassembly.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <regex>
#include <string>

#include "tcg/i386/tcg-target.h"
#include "tcg/i386/x86-encode.h"
#include "tcg/tcg-internal.h"
#include "tests/tcg/harness.h"

using namespace tcgtest;

namespace {

class BackendTest : public ::testing::Test {
  protected:
    void SetUp() override { h.init(); }
    // Compiles the stream and returns the disassembly of its code.
    std::string compile_text()
    {
        int size = h.compile();
        EXPECT_GT(size, 0);
        return disassembly_text(h.code, size_t(size > 0 ? size : 0));
    }
    // Starts a block whose global v lives in reg, loaded from the state's
    // mem (so no constant); false when reg is reserved.
    bool start_with_value_in(int reg, bool high, TcgI32 *v)
    {
        h.init(high);
        if (tcg_ctx.reserved_regs & (1u << reg))
            return false;
        *v = global_reg_new_i32(reg, "v");
        h.block_start();
        tcg_gen_ld_i32(*v, h.env, offsetof(HarnessEnv, mem));
        return true;
    }
    // A stream that ends in a branch or setcc on flags of an op before it,
    // from globals fix (RBX) and wide (RBP).
    struct FlagsCase {
        const char *name;
        void (*emit)(TcgI32 fix, TcgI64 wide, int label);
        const char *jump; // of the branch or the setcc
        bool own;         // whether the code has an instruction `own` of its own
    };
    // Compiles each case to its label and exit: the jump is there, and an
    // instruction named own (followed by a blank) is there exactly when the
    // case says so.
    template <size_t N> void expect_flags_cases(const FlagsCase (&cases)[N], const char *own)
    {
        TcgI32 fix = global_reg_new_i32(TCG_REG_RBX, "fix");
        TcgI64 wide = global_reg_new_i64(TCG_REG_RBP, "wide");
        for (const FlagsCase &c : cases) {
            h.block_start();
            int label = label_new();
            c.emit(fix, wide, label);
            tcg_gen_set_label(label);
            tcg_gen_exit_tb(0);
            std::string text = compile_text();
            EXPECT_NE(text.find(std::string(c.jump) + " "), std::string::npos) << c.name << "\n" << text;
            EXPECT_EQ(text.find(std::string(own) + " ") != std::string::npos, c.own) << c.name << "\n" << text;
        }
    }
    Harness &h = harness();
    HarnessEnv env{};
};

TEST_F(BackendTest, PrologueAndEpilogueBytes)
{
    const uint8_t prologue[] = {0x55, 0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x49,
                                0x89, 0xfe, 0x48, 0x81, 0xc4, 0x78, 0xfb, 0xff, 0xff, 0xff, 0xe6};
    const uint8_t epilogue[] = {0x48, 0x81, 0xc4, 0x88, 0x04, 0x00, 0x00, 0x41, 0x5f, 0x41,
                                0x5e, 0x41, 0x5d, 0x41, 0x5c, 0x5b, 0x5d, 0xc3};
    EXPECT_EQ(0, memcmp(code_gen_prologue, prologue, sizeof prologue));
    EXPECT_EQ(prologue_return_address, code_gen_prologue + sizeof prologue);
    EXPECT_EQ(0, memcmp(code_gen_prologue + sizeof prologue, epilogue, sizeof epilogue));
    EXPECT_EQ(disassembly_text(code_gen_prologue, sizeof prologue),
              "push %rbp\npush %rbx\npush %r12\npush %r13\npush %r14\npush %r15\nmov %rdi,%r14\n"
              "add $0xfffffffffffffb78,%rsp\njmp *%rsi\n");
    EXPECT_EQ(tcg_ctx.frame_start, 128);
    EXPECT_EQ(tcg_ctx.frame_end, 1152);
    EXPECT_EQ(tcg_ctx.frame_reg, TCG_REG_RSP);
}

// Runs a block through the prologue with callee-saved registers set to known
// values and checks them afterwards.
extern "C" uintptr_t call_with_marked_registers(void *env, const void *code, uint64_t *after);
asm(R"(
    .text
    .globl call_with_marked_registers
call_with_marked_registers:
    push %rbx; push %rbp; push %r12; push %r13; push %r14; push %r15
    push %rdx
    sub $8, %rsp
    mov $0x1111, %rbx; mov $0x2222, %rbp; mov $0x3333, %r12
    mov $0x4444, %r13; mov $0x5555, %r14; mov $0x6666, %r15
    lea code_gen_prologue(%rip), %rax
    call *%rax
    add $8, %rsp
    pop %rdx
    mov %rbx, 0(%rdx); mov %rbp, 8(%rdx); mov %r12, 16(%rdx)
    mov %r13, 24(%rdx); mov %r14, 32(%rdx); mov %r15, 40(%rdx)
    pop %r15; pop %r14; pop %r13; pop %r12; pop %rbp; pop %rbx
    ret
)");

TEST_F(BackendTest, BlockUsingEveryRegisterPreservesCalleeSavedOnes)
{
    // More live values than registers: every allocatable register gets used.
    TcgI32 t[20];
    for (int i = 0; i < 20; i++) {
        t[i] = temp_new_i32(0);
        tcg_gen_addi_i32(t[i], h.g32[i % N_G32], i);
    }
    for (int i = 0; i < 20; i++)
        tcg_gen_st_i32(t[i], h.env, offsetof(HarnessEnv, mem) + 4 * i);
    tcg_gen_exit_tb(7);
    ASSERT_GT(h.compile(), 0);
    for (int i = 0; i < N_G32; i++)
        env.g32[i] = 100 * i;
    uint64_t after[6];
    EXPECT_EQ(call_with_marked_registers(&env, h.code, after), 7u);
    const uint64_t expected[6] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    EXPECT_EQ(0, memcmp(after, expected, sizeof after));
    for (int i = 0; i < 20; i++) {
        uint32_t v;
        memcpy(&v, env.mem + 4 * i, 4);
        EXPECT_EQ(v, uint32_t(100 * (i % N_G32) + i)) << i;
    }
}

TEST_F(BackendTest, ConstantLoadForms)
{
    // A register global makes every movi visible as code.
    TcgI64 fix = global_reg_new_i64(TCG_REG_RBX, "fix");
    struct {
        int64_t value;
        const char *text;
        int bytes;
    } cases[] = {
        {0, "xor %ebx,%ebx\n", 2},
        {0xffffffff, "mov $0xffffffff,%ebx\n", 5},
        {-1, "mov $0xffffffffffffffff,%rbx\n", 7},
        {0x123456789, "movabs $0x123456789,%rbx\n", 10},
    };
    for (const auto &c : cases) {
        h.block_start();
        tcg_gen_movi_i64(fix, c.value);
        tcg_gen_exit_tb(0);
        int size = h.compile();
        std::string text = disassembly_text(h.code, size_t(size));
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.text);
        EXPECT_EQ(disassemble(h.code, size_t(c.bytes)).size(), 1u) << c.text;
    }
}

TEST_F(BackendTest, AddOfAConstantTempUsesAnImmediate)
{
    // The globals hold values newer than memory: the adds are done in their
    // registers.
    tcg_gen_ld_i32(h.g32[0], h.env, offsetof(HarnessEnv, mem));
    tcg_gen_ld_i32(h.g32[1], h.env, offsetof(HarnessEnv, mem) + 4);
    TcgI32 t = temp_new_i32(0);
    tcg_gen_movi_i32(t, 5);
    tcg_gen_add_i32(h.g32[0], h.g32[0], t);
    tcg_gen_movi_i32(t, 1);
    tcg_gen_add_i32(h.g32[1], h.g32[1], t);
    TcgI32 u = temp_new_i32(0);
    tcg_gen_movi_i32(u, 0x40);
    tcg_gen_add_i32(h.g32[3], h.g32[2], u);
    tcg_gen_exit_tb(0);
    std::string text = compile_text();
    EXPECT_NE(text.find("add $0x5,%"), std::string::npos) << text;
    EXPECT_NE(text.find("add $0x1,%"), std::string::npos) << text; // not inc: CF holds the carry
    EXPECT_NE(text.find("lea 0x40(%"), std::string::npos) << text;
    EXPECT_EQ(text.find("$0x5,%e"), text.find("add $0x5,%") + 4) << text; // no separate load of 5
    EXPECT_EQ(text.find("mov $0x40"), std::string::npos) << text;
}

// A sub, mul, or shl by 1 to 3, of a constant from a value that stays live
// is one instruction from the value's register into the result's, without a
// copy first; a shift by more is a copy and the shift. The value keeps its
// register and the result wraps at 2^32.
TEST_F(BackendTest, OpOfAConstantOnAKeptValueIsOneInstruction)
{
    const struct {
        int opc;
        int32_t c;
        const char *form; // how the instruction begins
        bool copy;
        uint32_t (*value)(uint32_t);
    } cases[] = {
        {INDEX_op_sub_i32, 5, "lea -0x5(%rbp),%", false, [](uint32_t x) { return x - 5; }},
        {INDEX_op_sub_i32, -0x10000, "lea 0x10000(%rbp),%", false, [](uint32_t x) { return x + 0x10000; }},
        {INDEX_op_mul_i32, 10, "imul $0xa,%ebp,%", false, [](uint32_t x) { return x * 10; }},
        {INDEX_op_mul_i32, -1000, "imul $0xfffffc18,%ebp,%", false, [](uint32_t x) { return x * uint32_t(-1000); }},
        {INDEX_op_shl_i32, 1, "lea 0x0(%rbp,%rbp,1),%", false, [](uint32_t x) { return x << 1; }},
        {INDEX_op_shl_i32, 2, "lea 0x0(,%rbp,4),%", false, [](uint32_t x) { return x << 2; }},
        {INDEX_op_shl_i32, 3, "lea 0x0(,%rbp,8),%", false, [](uint32_t x) { return x << 3; }},
        {INDEX_op_shl_i32, 5, "shl $0x5,%", true, [](uint32_t x) { return x << 5; }},
    };
    for (const auto &c : cases) {
        TcgI32 v;
        ASSERT_TRUE(start_with_value_in(TCG_REG_RBP, false, &v));
        TcgI32 k = const_i32(c.c);
        tcg_gen_op3(TcgOpcode(c.opc), uint64_t(h.g32[1].index), uint64_t(v.index), uint64_t(k.index));
        temp_free_i32(k);
        tcg_gen_st_i32(v, h.env, offsetof(HarnessEnv, mem) + 8);
        tcg_gen_exit_tb(0);
        const std::string text = compile_text();
        EXPECT_NE(text.find(c.form), std::string::npos) << c.form << "\n" << text;
        EXPECT_EQ(std::regex_search(text, std::regex("mov %\\w+,%\\w+\n")), c.copy) << c.form << "\n" << text;
        const uint32_t x = 0xc0012345u;
        memcpy(env.mem, &x, 4);
        h.run(&env);
        uint32_t kept;
        memcpy(&kept, env.mem + 8, 4);
        EXPECT_EQ(env.g32[1], c.value(x)) << c.form;
        EXPECT_EQ(kept, x) << c.form;
    }
}

// zorv_lea is one lea with a 32-bit destination in every register shape
// that needs its own encoding: RBP or R13 as base (a displacement even for
// 0), RSP-class R12 as base (a SIB byte), R12 or R13 or RBP as index, the
// destination equal to an input, displacements of 0, 8 and 32 bits. The sum
// wraps at 2^32 and the upper half is zero, also when the index is the low
// half of a 64-bit value.
TEST_F(BackendTest, LeaEncodingsForEveryRegisterShape)
{
    const struct {
        int base, index, dest;
        unsigned shift;
        int32_t offset;
        const char *text; // of the lea
    } cases[] = {
        {TCG_REG_RBP, TCG_REG_R12, TCG_REG_RCX, 2, -0x40, "lea -0x40(%rbp,%r12,4),%ecx"},
        {TCG_REG_R13, TCG_REG_RBX, TCG_REG_R13, 0, 0, "lea 0x0(%r13,%rbx,1),%r13d"},
        {TCG_REG_R12, TCG_REG_R13, TCG_REG_RAX, 3, 0x12345678, "lea 0x12345678(%r12,%r13,8),%eax"},
        {TCG_REG_RBX, TCG_REG_RBP, TCG_REG_RBX, 1, 0x7f, "lea 0x7f(%rbx,%rbp,2),%ebx"},
        {TCG_REG_R15, TCG_REG_R15, TCG_REG_RDX, 2, -0x80, "lea -0x80(%r15,%r15,4),%edx"},
        {TCG_REG_RAX, TCG_REG_RCX, TCG_REG_RCX, 0, 0, "lea (%rax,%rcx,1),%ecx"},
    };
    for (const auto &c : cases) {
        for (bool wide_index : {false, true}) {
            h.init();
            TcgI32 base = global_reg_new_i32(c.base, "b");
            TcgI32 index = c.index == c.base ? base : TcgI32{global_reg_new_i64(c.index, "x").index};
            TcgI32 dest = c.dest == c.base ? base : c.dest == c.index ? index : global_reg_new_i32(c.dest, "d");
            h.block_start();
            tcg_gen_ld_i32(base, h.env, offsetof(HarnessEnv, mem));
            if (c.index != c.base) {
                if (wide_index)
                    tcg_gen_ld_i64(TcgI64{index.index}, h.env, offsetof(HarnessEnv, mem) + 8);
                else
                    tcg_gen_ld_i32(index, h.env, offsetof(HarnessEnv, mem) + 8);
            }
            tcg_gen_zorv_lea(dest, base, index, c.shift, c.offset);
            tcg_gen_st_i64(tcgv_i32_as_i64(dest), h.env, offsetof(HarnessEnv, mem) + 16);
            tcg_gen_exit_tb(0);
            const std::string text = compile_text();
            EXPECT_NE(text.find(std::string(c.text) + "\n"), std::string::npos) << text;
            const uint32_t b = 0xfffffff0u;
            const uint64_t x = 0x0123456740000009ull;
            memcpy(env.mem, &b, 4);
            memcpy(env.mem + 8, &x, 8);
            h.run(&env);
            const uint32_t xv = c.index == c.base ? b : uint32_t(x);
            uint64_t got;
            memcpy(&got, env.mem + 16, 8);
            EXPECT_EQ(got, uint64_t(uint32_t(b + (xv << c.shift) + uint32_t(c.offset)))) << c.text << " " << wide_index;
        }
    }
}

// Every memory operand [base + offset] (each base register, each register in
// the reg field, the displacement sizes and the bases that need a SIB byte
// or a zero displacement byte) of opcodes with and without REX.W, escape
// bytes and operand-size or byte-register prefixes: one instruction that
// libopcodes reads back as the operands given.
TEST_F(BackendTest, MemoryOperandEncodingsForEveryRegisterShape)
{
    static const char *const r64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                        "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    static const char *const r32[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                        "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
    static const char *const r16[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                        "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
    static const char *const r8[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                       "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
    const struct {
        int opc;
        const char *mnemonic;
        const char *const *regs;
        bool load; // the memory operand is the source
    } forms[] = {
        {OPC_MOVL_GvEv, "mov", r32, true},
        {OPC_MOVL_GvEv | P_REXW, "mov", r64, true},
        {OPC_MOVL_EvGv, "mov", r32, false},
        {OPC_MOVBE_GyMy, "movbe", r32, true},
        {OPC_MOVBE_MyGy | P_REXW, "movbe", r64, false},
        {OPC_MOVL_EvGv | P_DATA16, "mov", r16, false},
        {OPC_MOVB_EvGv | P_REXB_R, "mov", r8, false},
    };
    const int32_t offsets[] = {0, 0x7f, -0x80, 0x80, -0x12345678};
    uint8_t code[32];
    for (const auto &f : forms)
        for (int base = 0; base < 16; base++)
            for (int r = 0; r < 16; r++)
                for (int32_t offset : offsets) {
                    tcg_ctx.emit_ptr = code;
                    x86_emit_modrm_offset(&tcg_ctx, f.opc, r, base, -1, 0, offset);
                    char disp[32] = "";
                    if (offset != 0 || (base & 7) == TCG_REG_RBP)
                        snprintf(disp, sizeof disp, "%s0x%x", offset < 0 ? "-" : "",
                                 unsigned(offset < 0 ? -int64_t(offset) : offset));
                    const std::string mem = std::string(disp) + "(%" + r64[base] + ")";
                    const std::string reg = std::string("%") + f.regs[r];
                    const std::string want =
                        std::string(f.mnemonic) + " " + (f.load ? mem + "," + reg : reg + "," + mem);
                    const std::vector<std::string> lines = disassemble(code, size_t(tcg_ctx.emit_ptr - code));
                    ASSERT_EQ(lines.size(), 1u) << want;
                    EXPECT_EQ(lines[0], want);
                }
}

// A guest_base that fits a 32-bit displacement is folded into the access; any
// other is kept in R15, which the prologue loads. With MOVBE the load swaps
// the bytes itself.
TEST_F(BackendTest, GuestLoadWithLowAndHighGuestBase)
{
    struct {
        uintptr_t base;
        int movbe;
        const char *prologue; // the load of the guest-base register, if any
        const char *text;
    } cases[] = {
        {0x10000, 0, nullptr, "mov 0x10000(%rbp),%ebx\nbswap %ebx\n"},
        {0x10000, 1, nullptr, "movbe 0x10000(%rbp),%ebx\nxor"},
        {0x80001000, 0, "mov $0x80001000,%r15d", "mov (%r15,%rbp,1),%ebx\nbswap %ebx\n"},
        {0x7f0000001000, 0, "movabs $0x7f0000001000,%r15", "mov (%r15,%rbp,1),%ebx\nbswap %ebx\n"},
        {0x7f0000001000, 1, "movabs $0x7f0000001000,%r15", "movbe (%r15,%rbp,1),%ebx\nxor"},
    };
    const int detected = x86_use_movbe;
    for (const auto &c : cases) {
        h.init();
        x86_use_movbe = c.movbe;
        codegen_prologue(&tcg_ctx, c.base);
        std::string prologue = disassembly_text(code_gen_prologue, 32);
        if (c.prologue)
            EXPECT_NE(prologue.find(c.prologue), std::string::npos) << prologue;
        else
            EXPECT_EQ(prologue.find("r15,"), std::string::npos) << prologue;
        TcgI32 addr = global_reg_new_i32(TCG_REG_RBP, "addr");
        TcgI32 val = global_reg_new_i32(TCG_REG_RBX, "val");
        h.block_start();
        tcg_gen_zorv_ld32(val, addr, 1);
        tcg_gen_exit_tb(0);
        std::string text = compile_text();
        EXPECT_EQ(text.substr(0, strlen(c.text)), c.text) << text;
    }
    x86_use_movbe = detected;
}

// A constant offset of a guest address goes into the access's displacement,
// beside guest_base or indexed from R15: the add that formed the address
// dies, and the access reaches base + offset. Without folding, or beyond its
// limit, a lea forms the address first.
TEST_F(BackendTest, GuestAccessesFoldConstantOffsets)
{
    enum Kind { LOAD32, LOAD16S, LOAD8U, STORE32, STORE32_CONST, STORE16, STORE8 };
    const uint32_t base_value = 0x20;
    for (bool high : {false, true}) {
        for (Kind kind : {LOAD32, LOAD16S, LOAD8U, STORE32, STORE32_CONST, STORE16, STORE8}) {
            for (int32_t offset : {8, -8, 0xe00, TCG_ACCESS_FOLD_LIMIT + 1}) {
                for (bool fold : {true, false}) {
                    TcgI32 base;
                    ASSERT_TRUE(start_with_value_in(TCG_REG_RBP, high, &base));
                    tcg_ctx.fold_access_offsets = fold;
                    TcgI32 value = h.g32[1], addr = temp_new_i32(0);
                    tcg_gen_ld_i32(value, h.env, offsetof(HarnessEnv, mem) + 4);
                    tcg_gen_addi_i32(addr, base, offset);
                    switch (kind) {
                    case LOAD32: tcg_gen_zorv_ld32(value, addr, 1); break;
                    case LOAD16S: tcg_gen_zorv_ld16s(value, addr, 1); break;
                    case LOAD8U: tcg_gen_zorv_ld8u(value, addr, 1); break;
                    case STORE32: tcg_gen_zorv_st32(value, addr, 1); break;
                    case STORE32_CONST: tcg_gen_zorv_st32(const_i32(0x0badcafe), addr, 1); break;
                    case STORE16: tcg_gen_zorv_st16(value, addr, 1); break;
                    case STORE8: tcg_gen_zorv_st8(value, addr, 1); break;
                    }
                    temp_free_i32(addr);
                    tcg_gen_st_i32(value, h.env, offsetof(HarnessEnv, mem) + 8);
                    tcg_gen_exit_tb(0);
                    const std::string text = compile_text();
                    tcg_ctx.fold_access_offsets = false;
                    const bool folded = fold && offset <= TCG_ACCESS_FOLD_LIMIT;
                    char operand[48];
                    if (high)
                        snprintf(operand, sizeof operand, "%s0x%x(%%r15,%%rbp,1)", offset < 0 ? "-" : "",
                                 unsigned(offset < 0 ? -offset : offset));
                    else
                        snprintf(operand, sizeof operand, "0x%lx(%%rbp)", (unsigned long)(tcg_ctx.guest_base + offset));
                    const std::string where = std::string(high ? "high" : "low") + " kind " +
                                              std::to_string(kind) + " offset " + std::to_string(offset) +
                                              (fold ? " fold" : "") + "\n" + text;
                    EXPECT_EQ(text.find(operand) != std::string::npos, folded) << operand << " " << where;
                    EXPECT_EQ(text.find("lea ") == std::string::npos, folded) << where;
                    if (offset > TCG_ACCESS_FOLD_LIMIT)
                        continue;
                    const uint32_t at = base_value + uint32_t(offset);
                    const uint8_t pattern[4] = {0x81, 0x92, 0xa3, 0xb4};
                    memset(h.guest_mem, 0, GUEST_MEM_SIZE);
                    memcpy(h.guest_mem + at, pattern, 4);
                    const uint32_t value_in = 0x11223344;
                    memcpy(env.mem, &base_value, 4);
                    memcpy(env.mem + 4, &value_in, 4);
                    h.run(&env);
                    uint32_t value_out;
                    memcpy(&value_out, env.mem + 8, 4);
                    const uint8_t *m = h.guest_mem + at;
                    switch (kind) {
                    case LOAD32: EXPECT_EQ(value_out, 0x8192a3b4u) << where; break;
                    case LOAD16S: EXPECT_EQ(value_out, 0xffff8192u) << where; break;
                    case LOAD8U: EXPECT_EQ(value_out, 0x81u) << where; break;
                    case STORE32: EXPECT_EQ((m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3]), 0x11223344) << where; break;
                    case STORE32_CONST: EXPECT_EQ((m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3]), 0x0badcafe) << where; break;
                    case STORE16: EXPECT_EQ((m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3]), 0x3344a3b4) << where; break;
                    case STORE8: EXPECT_EQ((m[0] << 24 | m[1] << 16 | m[2] << 8 | m[3]), 0x4492a3b4) << where; break;
                    }
                }
            }
        }
    }
}

// The addresses of a run of word accesses (a register list moved to or from
// memory) step by adds of 4 from a copy of the first address (a register
// plus a displacement, or the register itself): each access takes its offset
// from the register, and no add or copy is left.
TEST_F(BackendTest, GuestAccessRunFoldsEveryStep)
{
    for (int first : {16, 0})
    for (bool store : {false, true}) {
        TcgI32 base;
        ASSERT_TRUE(start_with_value_in(TCG_REG_RBP, false, &base));
        tcg_ctx.fold_access_offsets = true;
        TcgI32 a = temp_new_i32(0);
        if (first)
            tcg_gen_addi_i32(a, base, first);
        else
            tcg_gen_mov_i32(a, base);
        for (int i = 0; i < 4; i++) {
            if (store)
                tcg_gen_zorv_st32(h.g32[i + 1], a, 1);
            else
                tcg_gen_zorv_ld32(h.g32[i + 1], a, 1);
            if (i < 3)
                tcg_gen_addi_i32(a, a, 4);
        }
        temp_free_i32(a);
        tcg_gen_exit_tb(0);
        const std::string text = compile_text();
        tcg_ctx.fold_access_offsets = false;
        EXPECT_EQ(text.find("lea "), std::string::npos) << text;
        EXPECT_EQ(text.find("add "), std::string::npos) << text;
        EXPECT_FALSE(std::regex_search(text, std::regex("mov %\\w+,%\\w+\n"))) << text;
        for (int i = 0; i < 4; i++) {
            char operand[32];
            snprintf(operand, sizeof operand, "0x%lx(%%rbp)", (unsigned long)(tcg_ctx.guest_base + first + 4 * i));
            EXPECT_NE(text.find(operand), std::string::npos) << operand << "\n" << text;
        }
    }
}

// Guest stores from a value in each register allowed for it (loaded from the
// state, so that it is no constant): memory gets the big-endian value and the
// register keeps its own (R15 holds a guest_base that does not fit a
// displacement).
TEST_F(BackendTest, GuestStoresLeaveTheValueRegisterUnchanged)
{
    const int regs[] = {TCG_REG_RAX, TCG_REG_RCX, TCG_REG_RDX, TCG_REG_RBX, TCG_REG_RBP, TCG_REG_R8,
                        TCG_REG_R9,  TCG_REG_R10, TCG_REG_R11, TCG_REG_R12, TCG_REG_R13, TCG_REG_R15};
    const int detected = x86_use_movbe;
    for (int movbe : {0, detected}) {
        x86_use_movbe = movbe;
        for (bool high : {false, true}) {
            for (int reg : regs) {
                TcgI32 v;
                if (!start_with_value_in(reg, high, &v))
                    continue;
                TcgI32 a = const_i32(0x100);
                tcg_gen_zorv_st32(v, a, 1);
                tcg_gen_movi_i32(a, 0x106);
                tcg_gen_zorv_st16(v, a, 1);
                tcg_gen_movi_i32(a, 0x109);
                tcg_gen_zorv_st8(v, a, 1);
                tcg_gen_st_i32(v, h.env, offsetof(HarnessEnv, mem));
                tcg_gen_exit_tb(0);
                ASSERT_GT(h.compile(), 0);
                memset(h.guest_mem, 0, 0x200);
                const uint32_t value = 0x11223344;
                memcpy(env.mem, &value, 4);
                h.run(&env);
                const uint8_t expected[] = {0x11, 0x22, 0x33, 0x44, 0, 0, 0x33, 0x44, 0, 0x44};
                EXPECT_EQ(0, memcmp(h.guest_mem + 0x100, expected, sizeof expected))
                    << "reg " << reg << " movbe " << movbe;
                uint32_t kept;
                memcpy(&kept, env.mem, 4);
                EXPECT_EQ(kept, 0x11223344u) << "reg " << reg << " movbe " << movbe;
            }
        }
    }
    x86_use_movbe = detected;
}

// 16-bit guest loads into a register that held something else: the
// big-endian halfword, sign- or zero-extended over the whole register, with
// MOVBE (which swaps into the low half) and without.
TEST_F(BackendTest, GuestHalfwordLoadsExtendOverTheOldValue)
{
    const int regs[] = {TCG_REG_RAX, TCG_REG_RBX, TCG_REG_RBP, TCG_REG_R9, TCG_REG_R12};
    const int detected = x86_use_movbe;
    for (int movbe : {0, detected}) {
        x86_use_movbe = movbe;
        for (bool high : {false, true}) {
            for (int reg : regs) {
                for (uint16_t half : {uint16_t{0x8001}, uint16_t{0x7FFE}}) {
                    for (bool sign : {true, false}) {
                        TcgI32 v;
                        if (!start_with_value_in(reg, high, &v))
                            continue;
                        if (sign)
                            tcg_gen_zorv_ld16s(v, const_i32(0x40), 1);
                        else
                            tcg_gen_zorv_ld16u(v, const_i32(0x40), 1);
                        tcg_gen_st_i32(v, h.env, offsetof(HarnessEnv, mem));
                        tcg_gen_exit_tb(0);
                        ASSERT_GT(h.compile(), 0);
                        h.guest_mem[0x40] = uint8_t(half >> 8);
                        h.guest_mem[0x41] = uint8_t(half);
                        const uint32_t old = 0xAAAAAAAA;
                        memcpy(env.mem, &old, 4);
                        h.run(&env);
                        uint32_t got;
                        memcpy(&got, env.mem, 4);
                        uint32_t want = sign ? uint32_t(int32_t(int16_t(half))) : half;
                        EXPECT_EQ(got, want) << "reg " << reg << " movbe " << movbe << " sign " << sign;
                    }
                }
            }
        }
    }
    x86_use_movbe = detected;
}

// A constant is stored as one move of the byte-swapped immediate, whatever
// the guest base and MOVBE: memory gets the big-endian value, nothing beside
// it changes, and no register is loaded with the constant.
TEST_F(BackendTest, GuestStoresOfConstantsAreImmediateMoves)
{
    struct {
        int width;
        uint32_t address;
        const char *text;
        uint8_t expected[5]; // bytes from address - 1
    } cases[] = {
        {32, 0x101, "movl $0x44332211,", {0xEE, 0x11, 0x22, 0x33, 0x44}},
        {16, 0x102, "movw $0x2211,", {0xEE, 0x11, 0x22, 0xEE, 0xEE}},
        {8, 0x103, "movb $0x11,", {0xEE, 0x11, 0xEE, 0xEE, 0xEE}},
        {8, 0x104, "movb $0x80,", {0xEE, 0x80, 0xEE, 0xEE, 0xEE}},
    };
    const int detected = x86_use_movbe;
    for (int movbe : {0, 1}) {
        x86_use_movbe = movbe;
        for (bool high : {false, true}) {
            for (const auto &c : cases) {
                h.init(high);
                h.block_start();
                uint32_t v = c.address == 0x104 ? 0x80 : c.width == 8 ? 0x11 : c.width == 16 ? 0x1122 : 0x11223344;
                TcgI32 value = const_i32(int32_t(v));
                TcgI32 a = const_i32(int32_t(c.address));
                if (c.width == 32)
                    tcg_gen_zorv_st32(value, a, 1);
                else if (c.width == 16)
                    tcg_gen_zorv_st16(value, a, 1);
                else
                    tcg_gen_zorv_st8(value, a, 1);
                tcg_gen_exit_tb(0);
                std::string text = compile_text();
                EXPECT_NE(text.find(c.text), std::string::npos) << text;
                EXPECT_EQ(text.find("bswap"), std::string::npos) << text;
                memset(h.guest_mem, 0xEE, 0x200);
                h.run(&env);
                EXPECT_EQ(0, memcmp(h.guest_mem + c.address - 1, c.expected, sizeof c.expected))
                    << c.text << " movbe " << movbe << " high " << high;
            }
        }
    }
    x86_use_movbe = detected;
}

TEST_F(BackendTest, BranchFormsAndRelocation)
{
    // Backward branch to a label about 100 bytes back: rel8. Forward: rel32,
    // patched when the label is placed.
    // Two operands, so that the compares are not folded as ones of equal values.
    TcgI32 fix = global_reg_new_i32(TCG_REG_RBX, "fix"), other = global_reg_new_i32(TCG_REG_R12, "other");
    h.block_start();
    int back = label_new(), fwd = label_new();
    tcg_gen_set_label(back);
    for (int i = 0; i < 16; i++)
        tcg_gen_addi_i32(fix, fix, 0x1000 + i); // 6 bytes each
    tcg_gen_brcond_i32(TCG_COND_LT, fix, other, back);
    uint8_t *fwd_jump = nullptr;
    tcg_gen_brcond_i32(TCG_COND_GTU, fix, other, fwd);
    tcg_gen_movi_i32(fix, 1);
    tcg_gen_set_label(fwd);
    tcg_gen_exit_tb(0);
    int size = h.compile();
    ASSERT_GT(size, 0);
    const uint8_t *p = h.code;
    std::vector<size_t> offsets;
    std::vector<std::string> lines = disassemble(h.code, size_t(size), &offsets);
    int seen = 0;
    for (size_t k = 0; k < lines.size(); k++) {
        size_t offset = offsets[k];
        if (lines[k].rfind("jl ", 0) == 0) {
            EXPECT_EQ(p[offset], 0x7c) << lines[k];
            EXPECT_EQ(int8_t(p[offset + 1]), -int(offset) - 2) << lines[k]; // back to offset 0
            EXPECT_GT(offset, 90u);
            seen++;
        }
        if (lines[k].rfind("ja ", 0) == 0) {
            EXPECT_EQ(p[offset], 0x0f);
            EXPECT_EQ(p[offset + 1], 0x87);
            fwd_jump = const_cast<uint8_t *>(p + offset);
            seen++;
        }
    }
    ASSERT_EQ(seen, 2);
    ASSERT_NE(fwd_jump, nullptr);
    int32_t rel;
    memcpy(&rel, fwd_jump + 2, 4);
    // The target skips the 5-byte movi.
    EXPECT_EQ(rel, 5);
}

// Compiles the stream at code (which may be misaligned), recording the jump
// slots' displacement offsets and the offsets after them.
static int compile_at(uint8_t *code, uint16_t next[8], uint16_t jump[8])
{
    Harness &h = harness();
    tcg_ctx.next_offsets_out = next;
    tcg_ctx.jump_offsets_out = jump;
    *gen_opc_ptr = INDEX_op_end;
    tcg_ctx.code_end = h.code + h.code_size;
    int size = codegen_generate(&tcg_ctx, code);
    tcg_ctx.next_offsets_out = nullptr;
    tcg_ctx.jump_offsets_out = nullptr;
    return size;
}

// The guarded direct jump of zorv_lookup_tb: the engine patches its guard
// (imm32) and its jump (rel32) with single 4-byte stores while other threads
// run the code, so both are aligned wherever the code starts and whichever
// register holds the pc; the offsets the engine patches by find them, and a
// pass the guard refuses still reaches the exit with the block's value.
TEST_F(BackendTest, LookupGuardFieldsAreAlignedAtTheirOffsets)
{
    const uint64_t exit_value = 0x123456780ull;
    for (int reg : {int(TCG_REG_RBX), int(TCG_REG_RBP), int(TCG_REG_R12), int(TCG_REG_R13), int(TCG_REG_R15), -1}) {
        for (size_t shift = 0; shift < 4; shift++) {
            h.init();
            if (reg >= 0 && (tcg_ctx.reserved_regs & (1u << reg)))
                continue;
            TcgI32 pc = reg >= 0 ? global_reg_new_i32(reg, "pc") : h.g32[3];
            h.block_start();
            tcg_gen_ld_i32(pc, h.env, offsetof(HarnessEnv, mem));
            tcg_gen_zorv_lookup_tb(pc, 0, exit_value);
            uint16_t next[8] = {}, jump[8] = {};
            uint8_t *code = h.code + shift;
            int size = compile_at(code, next, jump);
            ASSERT_GT(size, 0);
            const uint8_t *rel32 = code + jump[0];
            const std::string where = "reg " + std::to_string(reg) + " shift " + std::to_string(shift) + "\n" +
                                      disassembly_text(code, size_t(size));
            EXPECT_EQ(uintptr_t(rel32) % 4, 0u) << where;
            EXPECT_EQ(uintptr_t(rel32 + TCG_GUARD_VALUE_OFFSET) % 4, 0u) << where;
            EXPECT_EQ(rel32[-1], 0xe9) << where;
            EXPECT_EQ(rel32[TCG_GUARD_MISS_OFFSET], TCG_GUARD_MISS_TO_EXIT) << where;
            EXPECT_EQ(rel32[TCG_GUARD_MISS_OFFSET - 1], 0x75) << where; // jne rel8
            EXPECT_EQ(rel32[TCG_GUARD_VALUE_OFFSET - 2], 0x81) << where; // cmp imm32
            EXPECT_EQ(next[0], jump[0] + 4) << where;
            const uint32_t value = 0x1234;
            memcpy(env.mem, &value, 4);
            auto entry = reinterpret_cast<TcgPrologueEntry>(reinterpret_cast<void *>(code_gen_prologue));
            EXPECT_EQ(entry(&env, code), exit_value) << where;
        }
    }
}

// Direct jumps (goto_tb) are patched the same way: every slot's rel32 is
// aligned wherever the code starts and whatever comes before it, and the
// unchained jump leads to the exit after it.
TEST_F(BackendTest, DirectJumpDisplacementsAreAligned)
{
    for (int before = 0; before < 4; before++) {
        for (size_t shift = 0; shift < 4; shift++) {
            h.init();
            h.block_start();
            for (int i = 0; i < before; i++)
                tcg_gen_st_i32(h.g32[0], h.env, offsetof(HarnessEnv, mem) + 4 * i);
            const int other = label_new();
            tcg_gen_brcondi_i32(TCG_COND_EQ, h.g32[1], 0, other);
            tcg_gen_goto_tb(0);
            tcg_gen_exit_tb(0x100);
            tcg_gen_set_label(other);
            tcg_gen_goto_tb(1);
            tcg_gen_exit_tb(0x201);
            uint16_t next[8] = {}, jump[8] = {};
            uint8_t *code = h.code + shift;
            int size = compile_at(code, next, jump);
            ASSERT_GT(size, 0);
            const std::string where = "before " + std::to_string(before) + " shift " + std::to_string(shift) +
                                      "\n" + disassembly_text(code, size_t(size));
            for (int n = 0; n < 2; n++) {
                EXPECT_EQ(uintptr_t(code + jump[n]) % 4, 0u) << where;
                EXPECT_EQ(code[jump[n] - 1], 0xe9) << where;
                EXPECT_EQ(next[n], jump[n] + 4) << where;
            }
            env.g32[1] = 5;
            auto entry = reinterpret_cast<TcgPrologueEntry>(reinterpret_cast<void *>(code_gen_prologue));
            EXPECT_EQ(entry(&env, code), 0x100u) << where;
            env.g32[1] = 0;
            EXPECT_EQ(entry(&env, code), 0x201u) << where;
        }
    }
}

TEST_F(BackendTest, DepositIntoEveryQRegisterPair)
{
    const int q[] = {TCG_REG_RAX, TCG_REG_RCX, TCG_REG_RDX, TCG_REG_RBX};
    const unsigned shapes[3][2] = {{0, 8}, {0, 16}, {8, 8}};
    for (int rd : q)
        for (int rs : q) {
            if (rd == rs)
                continue;
            for (const auto &sh : shapes) {
                h.init();
                TcgI32 d = global_reg_new_i32(rd, "d"), s = global_reg_new_i32(rs, "s");
                h.block_start();
                tcg_gen_movi_i32(d, int32_t(0x11223344));
                tcg_gen_movi_i32(s, int32_t(0xaabbccdd));
                tcg_gen_deposit_i32(d, d, s, sh[0], sh[1]);
                tcg_gen_st_i32(d, h.env, offsetof(HarnessEnv, mem));
                tcg_gen_st_i32(s, h.env, offsetof(HarnessEnv, mem) + 4);
                tcg_gen_exit_tb(0);
                ASSERT_GT(h.compile(), 0);
                h.run(&env);
                uint32_t mask = ((1u << sh[1]) - 1) << sh[0];
                uint32_t want = (0x11223344u & ~mask) | ((0xaabbccddu << sh[0]) & mask);
                uint32_t got[2];
                memcpy(got, env.mem, 8);
                EXPECT_EQ(got[0], want) << rd << "," << rs << " " << sh[0] << "/" << sh[1];
                EXPECT_EQ(got[1], 0xaabbccddu);
            }
        }
}

// A field deposited into any register from any register (itself included),
// at either width, or from a constant: the rest of the destination, the
// 64-bit value's upper half and the source stay. At bit 0 it is one move into
// the low byte or word, no masking.
TEST_F(BackendTest, DepositIntoEveryRegisterPair)
{
    const unsigned shapes[3][2] = {{0, 8}, {0, 16}, {8, 8}};
    const uint64_t d0 = 0x1122334455667788ull, s0 = 0xaabbccddeeff0099ull;
    for (bool wide : {false, true})
        for (int rd = 0; rd < 16; rd++)
            for (int rs = -1; rs < 16; rs++) { // -1: a constant source
                h.init();
                const uint32_t reserved = tcg_ctx.reserved_regs;
                if ((reserved >> rd & 1) || (rs >= 0 && (reserved >> rs & 1)))
                    continue;
                for (const auto &sh : shapes) {
                    h.init();
                    h.block_start();
                    uint64_t want_d, want_s = wide ? s0 : uint32_t(s0);
                    const uint64_t field = ((uint64_t(1) << sh[1]) - 1) << sh[0];
                    const uint64_t src = rs == rd ? (wide ? d0 : uint32_t(d0)) : want_s;
                    want_d = ((wide ? d0 : uint32_t(d0)) & ~field) | ((src << sh[0]) & field);
                    if (rs == rd)
                        want_s = want_d;
                    if (wide) {
                        TcgI64 d = global_reg_new_i64(rd, "d");
                        TcgI64 s = rs == rd ? d : rs >= 0 ? global_reg_new_i64(rs, "s") : TcgI64{};
                        tcg_gen_ld_i64(d, h.env, offsetof(HarnessEnv, mem));
                        if (rs >= 0 && rs != rd)
                            tcg_gen_ld_i64(s, h.env, offsetof(HarnessEnv, mem) + 8);
                        tcg_gen_deposit_i64(d, d, rs >= 0 ? s : const_i64(int64_t(s0)), sh[0], sh[1]);
                        tcg_gen_st_i64(d, h.env, offsetof(HarnessEnv, mem));
                        if (rs >= 0)
                            tcg_gen_st_i64(s, h.env, offsetof(HarnessEnv, mem) + 8);
                    } else {
                        TcgI32 d = global_reg_new_i32(rd, "d");
                        TcgI32 s = rs == rd ? d : rs >= 0 ? global_reg_new_i32(rs, "s") : TcgI32{};
                        tcg_gen_ld_i32(d, h.env, offsetof(HarnessEnv, mem));
                        if (rs >= 0 && rs != rd)
                            tcg_gen_ld_i32(s, h.env, offsetof(HarnessEnv, mem) + 8);
                        tcg_gen_deposit_i32(d, d, rs >= 0 ? s : const_i32(int32_t(s0)), sh[0], sh[1]);
                        // All 64 bits of the register: the upper half stays zero.
                        tcg_gen_st_i64(tcgv_i32_as_i64(d), h.env, offsetof(HarnessEnv, mem));
                        if (rs >= 0)
                            tcg_gen_st_i64(tcgv_i32_as_i64(s), h.env, offsetof(HarnessEnv, mem) + 8);
                    }
                    tcg_gen_exit_tb(0);
                    const std::string text = compile_text();
                    memcpy(env.mem, &d0, 8);
                    memcpy(env.mem + 8, &s0, 8);
                    h.run(&env);
                    uint64_t got[2];
                    memcpy(got, env.mem, 16);
                    const std::string where = std::to_string(wide) + " " + std::to_string(rd) + "," +
                                              std::to_string(rs) + " " + std::to_string(sh[0]) + "/" +
                                              std::to_string(sh[1]) + "\n" + text;
                    EXPECT_EQ(got[0], want_d) << where;
                    if (rs >= 0) {
                        EXPECT_EQ(got[1], want_s) << where;
                    }
                    if (sh[0] == 0) {
                        EXPECT_FALSE(std::regex_search(text, std::regex("(^|\\n)(and|or|movz[a-z]*) ")))
                            << where;
                    }
                }
            }
}

TEST_F(BackendTest, ByteRegistersNeedRexForSilDilBpl)
{
    struct {
        int reg;
        const char *name;
    } cases[] = {{TCG_REG_RSI, "%sil"}, {TCG_REG_RDI, "%dil"}, {TCG_REG_RBP, "%bpl"}, {TCG_REG_RBX, "%bl"},
                 {TCG_REG_R12, "%r12b"}};
    for (const auto &c : cases) {
        h.init();
        TcgI32 v = global_reg_new_i32(c.reg, "v");
        h.block_start();
        tcg_gen_movi_i32(v, 0x1234);
        tcg_gen_st8_i32(v, h.env, offsetof(HarnessEnv, mem));
        // Reloaded, so that the comparison is not folded away as a constant one.
        tcg_gen_ld_i32(v, h.env, offsetof(HarnessEnv, mem));
        // Against the same word loaded again: a compare of v with itself folds.
        TcgI32 w = temp_new_i32(0);
        tcg_gen_ld_i32(w, h.env, offsetof(HarnessEnv, mem));
        tcg_gen_setcond_i32(TCG_COND_EQ, v, v, w);
        tcg_gen_st_i32(v, h.env, offsetof(HarnessEnv, mem) + 4);
        tcg_gen_exit_tb(0);
        std::string text = compile_text();
        EXPECT_NE(text.find(std::string("mov ") + c.name + ","), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("sete ") + c.name), std::string::npos) << text;
        memset(env.mem, 0xee, 8);
        h.run(&env);
        EXPECT_EQ(env.mem[0], 0x34) << c.name;
        uint32_t flag;
        memcpy(&flag, env.mem + 4, 4);
        EXPECT_EQ(flag, 1u) << c.name;
    }
}

// Every 32-bit op leaves the upper half of its register zero, so that a
// 64-bit use of the register (here a 64-bit store) sees the 32-bit value.
TEST_F(BackendTest, ThirtyTwoBitResultsHaveAZeroUpperHalf)
{
    struct Case {
        const char *name;
        void (*emit)(TcgI32 d, TcgI32 a, TcgI32 b);
        uint32_t expected; // with a = 0xfffffff0, b = 0x20
    } cases[] = {
        {"add", [](TcgI32 d, TcgI32 a, TcgI32 b) { tcg_gen_add_i32(d, a, b); }, 0x10},
        {"add imm", [](TcgI32 d, TcgI32 a, TcgI32) { tcg_gen_addi_i32(d, a, 0x20); }, 0x10},
        {"add self", [](TcgI32 d, TcgI32 a, TcgI32 b) { tcg_gen_mov_i32(d, b); tcg_gen_add_i32(d, d, a); }, 0x10},
        {"inc", [](TcgI32 d, TcgI32, TcgI32) { tcg_gen_movi_i32(d, -1); tcg_gen_addi_i32(d, d, 1); }, 0},
        {"sub", [](TcgI32 d, TcgI32 a, TcgI32 b) { tcg_gen_sub_i32(d, b, a); }, 0x30},
        {"dec", [](TcgI32 d, TcgI32, TcgI32) { tcg_gen_movi_i32(d, 0); tcg_gen_subi_i32(d, d, 1); }, 0xffffffff},
        {"mul", [](TcgI32 d, TcgI32 a, TcgI32 b) { tcg_gen_mul_i32(d, a, b); }, 0xfffffe00},
        {"neg", [](TcgI32 d, TcgI32, TcgI32 b) { tcg_gen_neg_i32(d, b); }, 0xffffffe0},
        {"not", [](TcgI32 d, TcgI32, TcgI32 b) { tcg_gen_not_i32(d, b); }, 0xffffffdf},
        {"shl", [](TcgI32 d, TcgI32 a, TcgI32) { tcg_gen_shli_i32(d, a, 4); }, 0xffffff00},
        {"rotl", [](TcgI32 d, TcgI32 a, TcgI32) { tcg_gen_rotli_i32(d, a, 8); }, 0xfffff0ff},
        {"ext8s", [](TcgI32 d, TcgI32 a, TcgI32) { tcg_gen_ext8s_i32(d, a); }, 0xfffffff0},
        {"ext16s", [](TcgI32 d, TcgI32 a, TcgI32) { tcg_gen_ext16s_i32(d, a); }, 0xfffffff0},
        {"ld8s", [](TcgI32 d, TcgI32, TcgI32) { tcg_gen_ld8s_i32(d, harness().env, offsetof(HarnessEnv, mem) + 16); }, 0xffffff80},
        {"ld16s", [](TcgI32 d, TcgI32, TcgI32) { tcg_gen_ld16s_i32(d, harness().env, offsetof(HarnessEnv, mem) + 16); }, 0xffff8080},
        {"guest ld8s", [](TcgI32 d, TcgI32, TcgI32) { tcg_gen_zorv_ld8s(d, const_i32(0x10), 1); }, 0xffffff80},
        {"guest ld16s", [](TcgI32 d, TcgI32, TcgI32) { tcg_gen_zorv_ld16s(d, const_i32(0x10), 1); }, 0xffff8080},
        {"setcond", [](TcgI32 d, TcgI32 a, TcgI32 b) { tcg_gen_setcond_i32(TCG_COND_GTU, d, a, b); }, 1},
        // The low half of a 64-bit value: loaded from memory, and taken over
        // from a temp that dies.
        {"trunc global", [](TcgI32 d, TcgI32, TcgI32) { tcg_gen_trunc_i64_i32(d, harness().g64[0]); }, 0x89abcdef},
        {"trunc dying temp", [](TcgI32 d, TcgI32, TcgI32) {
             TcgI64 t = temp_new_i64(0);
             tcg_gen_addi_i64(t, harness().g64[0], 0xff);
             tcg_gen_trunc_i64_i32(d, t);
         }, 0x89abceee},
        {"div2", [](TcgI32 d, TcgI32 a, TcgI32 b) {
             TcgI32 hi = const_i32(-1), r = temp_new_i32(0);
             tcg_gen_div2_i32(d, r, a, hi, b);
         }, 0},
    };
    for (const Case &c : cases) {
        h.block_start();
        TcgI32 d = temp_new_i32(0);
        c.emit(d, h.g32[0], h.g32[1]);
        tcg_gen_st_i64(tcgv_i32_as_i64(d), h.env, offsetof(HarnessEnv, mem));
        tcg_gen_exit_tb(0);
        ASSERT_GT(h.compile(), 0) << c.name;
        env.g32[0] = 0xfffffff0;
        env.g32[1] = 0x20;
        env.g64[0] = 0x0123456789abcdefull;
        memset(env.mem + 16, 0x80, 2);
        memset(h.guest_mem + 0x10, 0x80, 2);
        h.run(&env);
        uint64_t got;
        memcpy(&got, env.mem, 8);
        EXPECT_EQ(got, uint64_t(c.expected)) << c.name;
    }
}

// The low half of a 64-bit value that a logical shift right by 32 or more
// has just made (the carry of a 64-bit sum, say) takes its register with no
// zero extension: the shift cleared the upper half. An arithmetic shift, or
// one by less, leaves it set. The 64-bit view of the result is the value.
TEST_F(BackendTest, TruncationOfAShiftRightBy32OrMoreNeedsNoExtension)
{
    const struct {
        bool arithmetic;
        int count;
        bool extended;
    } cases[] = {{false, 32, false}, {false, 63, false}, {false, 31, true}, {true, 32, true}};
    const std::regex same_register_move("mov %(e[a-z]+|r[0-9]+d),%\\1\n");
    for (const auto &c : cases) {
        h.block_start();
        TcgI64 t = temp_new_i64(0);
        if (c.arithmetic)
            tcg_gen_sari_i64(t, h.g64[0], c.count);
        else
            tcg_gen_shri_i64(t, h.g64[0], c.count);
        TcgI32 d = temp_new_i32(0);
        tcg_gen_trunc_i64_i32(d, t);
        tcg_gen_st_i64(tcgv_i32_as_i64(d), h.env, offsetof(HarnessEnv, mem));
        tcg_gen_exit_tb(0);
        const std::string text = compile_text();
        EXPECT_EQ(std::regex_search(text, same_register_move), c.extended) << c.count << "\n" << text;
        env.g64[0] = 0xfedcba9876543210ull;
        h.run(&env);
        uint64_t got;
        memcpy(&got, env.mem, 8);
        const uint64_t shifted = c.arithmetic ? uint64_t(int64_t(env.g64[0]) >> c.count) : env.g64[0] >> c.count;
        EXPECT_EQ(got, uint64_t(uint32_t(shifted))) << c.count;
    }
}

// A compare with 0 right after an op on the same register and width takes
// the flags the op left, when they answer the condition: no test of its own.
TEST_F(BackendTest, CompareWithZeroTakesTheFlagsOfTheOpBefore)
{
    const FlagsCase cases[] = {
        {"sub eq", [](TcgI32 f, TcgI64, int l) { tcg_gen_sub_i32(f, f, harness().g32[0]);
             tcg_gen_brcondi_i32(TCG_COND_EQ, f, 0, l); }, "je", false},
        {"sub lt: the sign", [](TcgI32 f, TcgI64, int l) { tcg_gen_sub_i32(f, f, harness().g32[0]);
             tcg_gen_brcondi_i32(TCG_COND_LT, f, 0, l); }, "js", false},
        {"sub le: OF is not that of a test", [](TcgI32 f, TcgI64, int l) { tcg_gen_sub_i32(f, f, harness().g32[0]);
             tcg_gen_brcondi_i32(TCG_COND_LE, f, 0, l); }, "jle", true},
        {"and gt", [](TcgI32 f, TcgI64, int l) { tcg_gen_and_i32(f, f, harness().g32[0]);
             tcg_gen_brcondi_i32(TCG_COND_GT, f, 0, l); }, "jg", false},
        {"shl ne", [](TcgI32 f, TcgI64, int l) { tcg_gen_shli_i32(f, f, 3);
             tcg_gen_brcondi_i32(TCG_COND_NE, f, 0, l); }, "jne", false},
        {"rotl: no ZF", [](TcgI32 f, TcgI64, int l) { tcg_gen_rotli_i32(f, f, 3);
             tcg_gen_brcondi_i32(TCG_COND_EQ, f, 0, l); }, "je", true},
        {"add, a move between", [](TcgI32 f, TcgI64, int l) { tcg_gen_add_i32(f, f, harness().g32[0]);
             tcg_gen_mov_i32(harness().g32[1], f);
             tcg_gen_brcondi_i32(TCG_COND_EQ, harness().g32[1], 0, l); }, "je", false},
        {"add, a label between", [](TcgI32 f, TcgI64, int l) { tcg_gen_add_i32(f, f, harness().g32[0]);
             tcg_gen_set_label(label_new());
             tcg_gen_brcondi_i32(TCG_COND_EQ, f, 0, l); }, "je", true},
        {"64-bit and done in 32 bits", [](TcgI32, TcgI64 w, int l) { tcg_gen_andi_i64(w, w, 0x80000000);
             tcg_gen_brcondi_i64(TCG_COND_LT, w, 0, l); }, "jl", true},
        {"64-bit xor", [](TcgI32, TcgI64 w, int l) { tcg_gen_xor_i64(w, w, harness().g64[0]);
             tcg_gen_brcondi_i64(TCG_COND_LT, w, 0, l); }, "jl", false},
        {"64-bit result, 32-bit compare", [](TcgI32 f, TcgI64 w, int l) { tcg_gen_sub_i64(w, w, harness().g64[0]);
             tcg_gen_trunc_i64_i32(f, w);
             tcg_gen_brcondi_i32(TCG_COND_EQ, f, 0, l); }, "je", true},
        {"setcond", [](TcgI32 f, TcgI64, int) { tcg_gen_xor_i32(f, f, harness().g32[0]);
             tcg_gen_setcondi_i32(TCG_COND_EQ, harness().g32[2], f, 0); }, "sete", false},
        {"sub of a constant from a kept value", [](TcgI32 f, TcgI64, int l) { tcg_gen_subi_i32(harness().g32[1], f, 3);
             tcg_gen_brcondi_i32(TCG_COND_NE, harness().g32[1], 0, l); }, "jne", false},
        {"shl of a kept value, a move between", [](TcgI32 f, TcgI64, int l) { tcg_gen_shli_i32(harness().g32[1], f, 2);
             tcg_gen_mov_i32(harness().g32[3], harness().g32[1]);
             tcg_gen_brcondi_i32(TCG_COND_EQ, harness().g32[3], 0, l); }, "je", false},
    };
    expect_flags_cases(cases, "test");
}

// An unsigned compare of a sum with the register added to it, right after
// the add, takes the carry the add left: no compare of its own; not once that
// register is written, nor after a 64-bit add.
TEST_F(BackendTest, CarryCompareTakesTheCarryOfTheAddBefore)
{
    const FlagsCase cases[] = {
        {"setcond ltu", [](TcgI32 f, TcgI64, int) { tcg_gen_add_i32(f, f, harness().g32[0]);
             tcg_gen_setcond_i32(TCG_COND_LTU, harness().g32[2], f, harness().g32[0]); }, "setb", false},
        {"setcond, a copy of the sum, then brcond geu", [](TcgI32 f, TcgI64, int l) {
             tcg_gen_add_i32(f, f, harness().g32[0]);
             tcg_gen_setcond_i32(TCG_COND_LTU, harness().g32[2], f, harness().g32[0]);
             tcg_gen_mov_i32(harness().g32[1], f);
             tcg_gen_brcond_i32(TCG_COND_GEU, harness().g32[1], harness().g32[0], l); }, "jae", false},
        {"the addend written between", [](TcgI32 f, TcgI64, int) { tcg_gen_add_i32(f, f, harness().g32[0]);
             tcg_gen_movi_i32(harness().g32[0], 5);
             tcg_gen_setcond_i32(TCG_COND_LTU, harness().g32[2], f, harness().g32[0]); }, "setb", true},
        {"gtu is not the carry", [](TcgI32 f, TcgI64, int) { tcg_gen_add_i32(f, f, harness().g32[0]);
             tcg_gen_setcond_i32(TCG_COND_GTU, harness().g32[2], f, harness().g32[0]); }, "seta", true},
        {"64-bit add", [](TcgI32, TcgI64 w, int) { tcg_gen_add_i64(w, w, harness().g64[0]);
             tcg_gen_setcond_i64(TCG_COND_LTU, harness().g64[1], w, harness().g64[0]); }, "setb", true},
        {"sub of a constant from a kept value: the borrow", [](TcgI32 f, TcgI64, int) {
             tcg_gen_subi_i32(harness().g32[1], f, 6);
             tcg_gen_setcondi_i32(TCG_COND_GTU, harness().g32[2], harness().g32[1], ~6); }, "setb", false},
    };
    expect_flags_cases(cases, "cmp");
}

// G1 := G1 op k through a temp moved into G1, as the front end writes it;
// gives the constant's temp.
TcgI32 update_g1(TcgOpcode opc, int32_t k)
{
    TcgI32 c = const_i32(k), t = temp_new_i32(0);
    tcg_gen_op3(opc, uint64_t(t.index), uint64_t(harness().g32[1].index), uint64_t(c.index));
    tcg_gen_mov_i32(harness().g32[1], t);
    temp_free_i32(t);
    return c;
}

// A global that the block changes by one add, sub, and, or or xor and then
// hardly reads is changed in its memory field (G1 at 0x4): no load, no
// store; the flag (at 0x2c) set from the carry or borrow right after takes
// it with one SETcc. Not when its register holds a value newer than memory,
// nor when the register form saves as much. Each case runs from G1 (and the
// scratch word) 0xffffffff and 5, whose carries differ, with a guest load
// after the op.
TEST_F(BackendTest, GlobalChangedOnceIsOneOpOnItsMemoryField)
{
    TcgI32 flag = h.g32[N_G32 - 1];
    tcg_ctx.temps[flag.index].flags |= TEMP_BOOLEAN;
    const int64_t scratch = offsetof(HarnessEnv, mem);
    struct Case {
        const char *name;
        void (*emit)(TcgI32 flag, int64_t scratch);
        const char *code;   // a regular expression the code matches
        const char *absent; // one it does not match (or null)
        uint32_t g1_from_max, g1_from_5;
        uint8_t flag_from_max, flag_from_5;
    };
    const Case cases[] = {
        {"add of a constant and its carry",
         [](TcgI32 f, int64_t) { tcg_gen_setcond_i32(TCG_COND_LTU, f, harness().g32[1], update_g1(INDEX_op_add_i32, 1)); },
         R"(addl \$0x1,0x4\(%r14\)\nsetb 0x2c\(%r14\)\n)", R"(0x4\(%r14\),%)", 0, 6, 1, 0},
        {"sub of a constant and its borrow",
         [](TcgI32 f, int64_t) {
             update_g1(INDEX_op_sub_i32, 6);
             tcg_gen_setcond_i32(TCG_COND_GTU, f, harness().g32[1], const_i32(~6));
         },
         R"(subl \$0x6,0x4\(%r14\)\nsetb 0x2c\(%r14\)\n)", R"(0x4\(%r14\),%)", 0xfffffff9, 0xffffffff, 0, 1},
        {"xor of a global loaded for it, in place",
         [](TcgI32, int64_t) { tcg_gen_xor_i32(harness().g32[1], harness().g32[1], harness().g32[2]); },
         R"(mov 0x8\(%r14\),(%\w+)\nxor \1,0x4\(%r14\)\n)", R"(0x4\(%r14\),%)", 0xff00ff00, 0x00ff00fa, 0, 0},
        {"and, read after it by a store: loaded then",
         [](TcgI32, int64_t m) {
             update_g1(INDEX_op_and_i32, 0xff07);
             tcg_gen_st_i32(harness().g32[1], harness().env, m + 8);
         },
         R"(andl \$0xff07,0x4\(%r14\)\n(.*\n)*mov 0x4\(%r14\),)", R"(mov %\w+,0x4\(%r14\))", 0xff07, 5, 0, 0},
        {"or into a global whose register is a copy of its memory",
         [](TcgI32, int64_t m) {
             tcg_gen_st_i32(harness().g32[1], harness().env, m + 8);
             update_g1(INDEX_op_or_i32, 0x10);
         },
         R"(orl \$0x10,0x4\(%r14\)\n)", R"(mov %\w+,0x4\(%r14\))", 0xffffffff, 0x15, 0, 0},
        {"a value newer than memory: in its register",
         [](TcgI32 f, int64_t m) {
             tcg_gen_ld_i32(harness().g32[1], harness().env, m);
             tcg_gen_setcond_i32(TCG_COND_LTU, f, harness().g32[1], update_g1(INDEX_op_add_i32, 1));
         },
         R"(add \$0x1,(%\w+)\nsetb 0x2c\(%r14\)\n(.*\n)*mov \1,0x4\(%r14\))", R"(\$0x1,0x4\(%r14\))", 0, 6, 1, 0},
        {"read after it, then overwritten: in memory, loaded for the read",
         [](TcgI32, int64_t m) {
             update_g1(INDEX_op_add_i32, 1);
             tcg_gen_st_i32(harness().g32[1], harness().env, m + 8);
             tcg_gen_movi_i32(harness().g32[1], 7);
         },
         R"(addl \$0x1,0x4\(%r14\)\nmov 0x4\(%r14\),(%\w+)\nmov \1,0x68\(%r14\))", nullptr, 7, 7, 0, 0},
        {"in a loop: in its register",
         [](TcgI32, int64_t m) {
             const int head = label_new();
             TcgI32 rounds = temp_new_i32(1);
             tcg_gen_movi_i32(rounds, 2);
             tcg_gen_zorv_loop_start(head, m + 64, m + 72, 0x1000);
             update_g1(INDEX_op_add_i32, 3);
             tcg_gen_subi_i32(rounds, rounds, 1);
             const int done = label_new();
             tcg_gen_brcondi_i32(TCG_COND_EQ, rounds, 0, done);
             tcg_gen_br(head);
             tcg_gen_set_label(done);
         },
         R"(add \$0x3,%)", R"(\$0x3,0x4\(%r14\))", 5, 11, 0, 0},
        {"a copy of memory in its register, read after it: in its register",
         [](TcgI32, int64_t m) {
             tcg_gen_st_i32(harness().g32[1], harness().env, m + 8);
             update_g1(INDEX_op_sub_i32, 2);
             tcg_gen_st_i32(harness().g32[1], harness().env, m + 12);
         },
         R"(sub \$0x2,%)", R"(\$0x2,0x4\(%r14\))", 0xfffffffd, 3, 0, 0},
    };
    for (const Case &c : cases) {
        h.block_start();
        c.emit(flag, scratch);
        tcg_gen_zorv_ld32(h.g32[3], const_i32(0x40), 1);
        tcg_gen_exit_tb(0);
        const std::string text = compile_text();
        EXPECT_TRUE(std::regex_search(text, std::regex(c.code))) << c.name << "\n" << text;
        if (c.absent) {
            EXPECT_FALSE(std::regex_search(text, std::regex(c.absent))) << c.name << "\n" << text;
        }
        for (const uint32_t from : {0xffffffffu, 5u}) {
            env = HarnessEnv{};
            env.g32[1] = from;
            env.g32[2] = 0x00ff00ff;
            memcpy(env.mem, &from, 4);
            h.run(&env);
            EXPECT_EQ(env.g32[1], from == 5 ? c.g1_from_5 : c.g1_from_max) << c.name << " from " << from;
            EXPECT_EQ(env.g32[N_G32 - 1], from == 5 ? c.flag_from_5 : c.flag_from_max) << c.name << " from " << from;
        }
    }
    tcg_ctx.temps[flag.index].flags &= uint8_t(~TEMP_BOOLEAN);
}

// A signed division that must not trap is one 32-bit IDIV, its divisor of
// -1 out of line (INT_MIN / -1 gives INT_MIN, remainder 0, overflow 1):
// with and without the overflow output, and with that output unread (the
// form without it then, no SETO). Nothing goes through the stack, even with
// every register busy around it.
TEST_F(BackendTest, SignedDivisionIsOne32BitIdivWithTheMinusOneCaseOutOfLine)
{
    struct Pair {
        int32_t num, den;
    };
    const Pair pairs[] = {{INT32_MIN, -1}, {INT32_MIN, 1}, {7, -2}, {-7, 2}, {5, -1}, {0, -1},
                          {INT32_MAX, -1}, {-1, INT32_MIN}, {INT32_MIN, INT32_MIN}, {123456789, 1000}};
    enum Kind { kWithOverflow, kOverflowUnread, kNoOverflow };
    for (Kind kind : {kWithOverflow, kOverflowUnread, kNoOverflow}) {
        h.block_start();
        // Eight values live across the division.
        TcgI32 busy[8];
        for (int i = 0; i < 8; i++) {
            busy[i] = temp_new_i32(0);
            tcg_gen_ld_i32(busy[i], h.env, offsetof(HarnessEnv, mem) + 16 + 4 * i);
        }
        TcgI32 q = temp_new_i32(0), r = temp_new_i32(0), v = temp_new_i32(0);
        if (kind == kNoOverflow)
            tcg_gen_zorv_divs_i32(q, r, h.g32[0], h.g32[1]);
        else
            tcg_gen_zorv_divsv_i32(q, r, v, h.g32[0], h.g32[1]);
        tcg_gen_st_i32(q, h.env, offsetof(HarnessEnv, mem));
        tcg_gen_st_i32(r, h.env, offsetof(HarnessEnv, mem) + 4);
        if (kind == kWithOverflow)
            tcg_gen_st_i32(v, h.env, offsetof(HarnessEnv, mem) + 8);
        for (int i = 0; i < 8; i++) {
            tcg_gen_add_i32(busy[i], busy[i], busy[(i + 1) % 8]);
            tcg_gen_st_i32(busy[i], h.env, offsetof(HarnessEnv, mem) + 64 + 4 * i);
        }
        tcg_gen_exit_tb(0);
        const std::string text = compile_text();
        EXPECT_EQ(std::regex_search(text, std::regex("idiv +%(e[a-z]{2}|r[0-9]+d)\\b")), true) << kind << "\n" << text;
        EXPECT_EQ(std::regex_search(text, std::regex("idiv +%(r[a-z]{2}|r[0-9]+)\\b|\\(%rsp\\)|movslq|cqto")), false) << kind << "\n" << text;
        EXPECT_EQ(text.find("seto") != std::string::npos, kind == kWithOverflow) << kind << "\n" << text;
        for (const Pair &p : pairs) {
            env.g32[0] = uint32_t(p.num);
            env.g32[1] = uint32_t(p.den);
            memset(env.mem, 0xa5, sizeof env.mem);
            for (uint32_t i = 0; i < 8; i++) {
                const uint32_t value = i + 1;
                memcpy(env.mem + 16 + 4 * i, &value, 4);
            }
            h.run(&env);
            const int64_t wide = int64_t(p.num) / p.den;
            uint32_t got[3];
            memcpy(got, env.mem, sizeof got);
            EXPECT_EQ(got[0], uint32_t(wide)) << kind << " " << p.num << " / " << p.den;
            EXPECT_EQ(got[1], uint32_t(int64_t(p.num) % p.den)) << kind << " " << p.num << " / " << p.den;
            if (kind == kWithOverflow) {
                EXPECT_EQ(got[2], wide == int64_t(1) << 31 ? 1u : 0u) << p.num << " / " << p.den;
            }
            for (uint32_t i = 0; i < 8; i++) {
                uint32_t sum;
                memcpy(&sum, env.mem + 64 + 4 * i, 4);
                EXPECT_EQ(sum, i + 1 + (i == 7 ? 1 + 2 : i + 2)) << kind << " value " << i;
            }
        }
    }
}

TEST_F(BackendTest, BadConstraintLetterStopsWithStatusOne)
{
    static const TcgConstraintRow rows[] = {{INDEX_op_add_i32, {"r", "ry", "ri"}}, {-1, {}}};
    EXPECT_EXIT(target_op_defs_load(rows, x86_constraint_letters), ::testing::ExitedWithCode(1),
                "Invalid constraint 'y' for arg 1 of operation 'add_i32'\n");
}

} // namespace

// G4, G5 := (G1:G0) + or - (G3:G2) by add2 or sub2, G6 := its carry or
// borrow by setcond2 of cond, after an op that changes the flags if changed.
template <bool subtract, bool changed, TcgCondition cond> void emit_wide(const TcgI32 *g)
{
    TcgI32 rl = temp_new_i32(0), rh = temp_new_i32(0), f = temp_new_i32(0);
    if (subtract)
        tcg_gen_sub2_i32(rl, rh, g[0], g[1], g[2], g[3]);
    else
        tcg_gen_add2_i32(rl, rh, g[0], g[1], g[2], g[3]);
    if (changed)
        tcg_gen_xor_i32(g[7], g[7], g[8]);
    if (subtract)
        tcg_gen_setcond2_i32(cond, f, g[0], g[1], g[2], g[3]);
    else
        tcg_gen_setcond2_i32(cond, f, rl, rh, g[2], g[3]);
    tcg_gen_mov_i32(g[4], rl);
    tcg_gen_mov_i32(g[5], rh);
    tcg_gen_mov_i32(g[6], f);
}

// add2, sub2 and setcond2 against their definitions on 64-bit edge values
// (A = G1:G0, B = G3:G2; the results go to G4, G5 and the flag to G6): the
// carry or borrow answered by the flags of the adc or sbb (no compare of its
// own, no sbb), or compared when an op in between changed the flags; and the
// forms of ADDX, SUBX and NEGX, whose carry in is the register that SETB set
// from the flags of the op before: no add or sub of the low halves then (the
// one add, sub or cmp left is the op before's; the harness's SUB compares).
TEST_F(BackendTest, WideAddAndSubtractAgreeWithTheirDefinition)
{
    using Emit = void (*)(const TcgI32 *g);
    struct Case {
        const char *name;
        Emit emit;
        uint64_t (*result)(uint64_t a, uint64_t b, uint32_t *flag);
        int sbb, adc, arith; // of the code; arith: add, sub and cmp; -1: either form
    };
    static auto add = [](uint64_t a, uint64_t b, uint32_t *f) { *f = a + b < b; return a + b; };
    static auto add_geu = [](uint64_t a, uint64_t b, uint32_t *f) { *f = !(a + b < b); return a + b; };
    static auto sub = [](uint64_t a, uint64_t b, uint32_t *f) { *f = a < b; return a - b; };
    static auto sub_geu = [](uint64_t a, uint64_t b, uint32_t *f) { *f = a >= b; return a - b; };
    static auto neg = [](uint64_t a, uint64_t, uint32_t *f) { *f = a != 0; return 0 - a; };
    static auto store = [](const TcgI32 *g, TcgI32 rl, TcgI32 rh, TcgI32 f) {
        tcg_gen_mov_i32(g[4], rl);
        tcg_gen_mov_i32(g[5], rh);
        tcg_gen_mov_i32(g[6], f);
    };
    const Case cases[] = {
        {"add2, carry from its flags", emit_wide<false, false, TCG_COND_LTU>, add, 0, 1, 1},
        {"add2, geu compared", emit_wide<false, true, TCG_COND_GEU>, add_geu, 1, 1, 2},
        {"sub2, borrow from its flags", emit_wide<true, false, TCG_COND_LTU>, sub, 1, 0, 1},
        {"sub2, geu compared", emit_wide<true, true, TCG_COND_GEU>, sub_geu, 2, 0, 2},
        {"add2 of one temp as ah and bh", [](const TcgI32 *g) {
             TcgI32 rl = temp_new_i32(0), rh = temp_new_i32(0), f = temp_new_i32(0);
             tcg_gen_add2_i32(rl, rh, g[0], g[1], g[2], g[1]);
             tcg_gen_setcond2_i32(TCG_COND_LTU, f, rl, rh, g[2], g[1]);
             store(g, rl, rh, f);
         }, [](uint64_t a, uint64_t b, uint32_t *f) { return add(a, (a >> 32 << 32) | uint32_t(b), f); }, -1, 1, -1},
        {"add, then ADDX's form", [](const TcgI32 *g) {
             TcgI32 lo = temp_new_i32(0), x = temp_new_i32(0), rl = temp_new_i32(0), rh = temp_new_i32(0),
                    f = temp_new_i32(0);
             tcg_gen_add_i32(lo, g[0], g[2]);
             tcg_gen_setcond_i32(TCG_COND_LTU, x, lo, g[2]);
             tcg_gen_add2_i32(rl, rh, x, g[1], const_i32(-1), g[3]);
             tcg_gen_setcond2_i32(TCG_COND_LTU, f, const_i32(0), rh, x, g[3]);
             store(g, lo, rh, f);
         }, add, 0, 1, 1},
        {"sub, then SUBX's form", [](const TcgI32 *g) {
             TcgI32 lo = temp_new_i32(0), x = temp_new_i32(0), rl = temp_new_i32(0), rh = temp_new_i32(0),
                    f = temp_new_i32(0);
             TcgI32 m = temp_new_i32(0);
             tcg_gen_mov_i32(m, g[0]);
             tcg_gen_sub_i32(lo, m, g[2]);
             tcg_gen_setcond_i32(TCG_COND_LTU, x, m, g[2]);
             tcg_gen_sub2_i32(rl, rh, const_i32(0), g[1], x, g[3]);
             tcg_gen_setcond2_i32(TCG_COND_LTU, f, const_i32(0), g[1], x, g[3]);
             store(g, lo, rh, f);
         }, sub, 1, 0, 2},
        {"neg, then NEGX's form", [](const TcgI32 *g) {
             TcgI32 lo = temp_new_i32(0), x = temp_new_i32(0), rl = temp_new_i32(0), rh = temp_new_i32(0),
                    f = temp_new_i32(0);
             tcg_gen_neg_i32(lo, g[0]);
             tcg_gen_setcondi_i32(TCG_COND_NE, x, lo, 0);
             tcg_gen_sub2_i32(rl, rh, const_i32(0), const_i32(0), x, g[1]);
             tcg_gen_setcond2_i32(TCG_COND_LTU, f, const_i32(0), const_i32(0), x, g[1]);
             store(g, lo, rh, f);
         }, neg, 1, 0, 0},
    };
    const uint64_t values[] = {0,
                               1,
                               0xFFFFFFFFull,
                               0x100000000ull,
                               0x1FFFFFFFFull,
                               0x7FFFFFFFFFFFFFFFull,
                               0x8000000000000000ull,
                               0xFFFFFFFF00000000ull,
                               0xFFFFFFFFFFFFFFFFull,
                               0x80000000FFFFFFFFull};
    for (const Case &c : cases) {
        h.block_start();
        c.emit(h.g32);
        tcg_gen_exit_tb(0);
        const std::string text = compile_text();
        auto count = [&text](const char *insn) {
            int n = 0;
            for (size_t p = text.find(insn); p != std::string::npos; p = text.find(insn, p + 1))
                n++;
            return n;
        };
        if (c.sbb >= 0) {
            EXPECT_EQ(count("sbb "), c.sbb) << c.name << "\n" << text;
        }
        EXPECT_EQ(count("adc "), c.adc) << c.name << "\n" << text;
        if (c.arith >= 0) {
            EXPECT_EQ(count("add ") + count("sub ") + count("cmp "), c.arith) << c.name << "\n" << text;
        }
        for (uint64_t a : values)
            for (uint64_t b : values) {
                env.g32[0] = uint32_t(a), env.g32[1] = uint32_t(a >> 32);
                env.g32[2] = uint32_t(b), env.g32[3] = uint32_t(b >> 32);
                h.run(&env);
                uint32_t flag;
                const uint64_t r = c.result(a, b, &flag);
                EXPECT_EQ(env.g32[4] | uint64_t(env.g32[5]) << 32, r) << c.name << " " << a << " " << b;
                EXPECT_EQ(env.g32[6], flag) << c.name << " " << a << " " << b;
            }
    }
}
