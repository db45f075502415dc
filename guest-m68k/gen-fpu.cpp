// Generators of the FPU rows: the general FPU instruction (moves, arithmetic,
// compare, control registers, FMOVEM), FBcc, and FRESTORE/FSAVE.
//
// F0-F7 hold IEEE doubles; all arithmetic is double precision through the
// float helpers, singles are converted at the edges, and the last result is
// kept in FP_RESULT for FBcc.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "guest-m68k/fpu-helpers.h"
#include "guest-m68k/translate.h"

namespace {

TcgI32 areg(int n) { return cpu_aregs[n & 7]; }

// User-mode memory index of guest accesses.
constexpr int MEM_INDEX = 1;

// The float helpers touch only float_status, which no op accesses.
constexpr unsigned FLOAT_CALL = CALL_FLAG_NO_GLOBALS;

const void *fn(const void *f) { return f; }

TcgI64 call_f64_1(TranslateContext *s, const void *helper, TcgI64 a)
{
    TcgI64 r = new_tmp64(s);
    int args[2] = {cpu_env.index, a.index};
    gen_helper_call(helper, FLOAT_CALL, r.index, 2, args);
    return r;
}

// Add, sub, mul, div, sqrt and the compare: inline host arithmetic where it
// is exact to the helper, the helper otherwise.
TcgI64 gen_f64_arith(TranslateContext *s, TcgF64Op op, const void *helper, TcgI64 a, TcgI64 b)
{
    TcgI64 r = new_tmp64(s);
    auto flagged = TcgF64Op(op | (s->fp_status_usual ? TCG_F64_STATUS_KNOWN : 0));
    tcg_gen_zorv_f64_arith(r, new_tmp64(s), a, b, flagged, helper, offsetof(M68kCpuState, float_status));
    return r;
}

// FMOVE from an integer: always exact.
TcgI64 gen_i32_to_f64(TranslateContext *s, TcgI32 a)
{
    TcgI64 r = new_tmp64(s);
    tcg_gen_zorv_f64_convert(r, tcgv_i32_as_i64(a), TCG_F64_FROM_I32,
                             reinterpret_cast<const void *>(helper_i32_to_f64), offsetof(M68kCpuState, float_status));
    return r;
}

// FMOVE to an integer: inline where the host conversion is exact to the
// helper.
TcgI32 gen_f64_to_i32(TranslateContext *s, TcgI64 a)
{
    TcgI32 r = new_tmp(s);
    tcg_gen_zorv_f64_convert(tcgv_i32_as_i64(r), a, TCG_F64_TO_I32,
                             reinterpret_cast<const void *>(helper_f64_to_i32), offsetof(M68kCpuState, float_status));
    return r;
}

enum class FpOp : uint8_t { Move, Int, IntRz, Sqrt, Abs, Neg, Div, Add, Mul, Sub, Cmp, Tst };

// FABS and FNEG: the sign bit cleared or inverted. Every operand, NaNs,
// infinities and subnormals included, keeps its other bits, and no flag is
// raised, so this is the helpers' result without a call.
constexpr int64_t F64_SIGN_BIT = static_cast<int64_t>(uint64_t{1} << 63);

TcgI64 gen_sign_op(TranslateContext *s, FpOp kind, TcgI64 a)
{
    TcgI64 r = new_tmp64(s);
    if (kind == FpOp::Abs) {
        tcg_gen_andi_i64(r, a, ~F64_SIGN_BIT);
    } else {
        tcg_gen_xori_i64(r, a, F64_SIGN_BIT);
    }
    return r;
}

TcgI32 call_from_f64(TranslateContext *s, const void *helper, TcgI64 a)
{
    TcgI32 r = new_tmp(s);
    int args[2] = {cpu_env.index, a.index};
    gen_helper_call(helper, FLOAT_CALL, r.index, 2, args);
    return r;
}

TcgI64 call_to_f64(TranslateContext *s, const void *helper, TcgI32 a)
{
    TcgI64 r = new_tmp64(s);
    int args[2] = {cpu_env.index, a.index};
    gen_helper_call(helper, FLOAT_CALL, r.index, 2, args);
    return r;
}

TcgI64 round_to_single(TranslateContext *s, TcgI64 v)
{
    TcgI32 single = call_from_f64(s, fn(reinterpret_cast<const void *>(helper_f64_to_f32)), v);
    return call_to_f64(s, reinterpret_cast<const void *>(helper_f32_to_f64), single);
}

// An FPU form this unit does not carry out: the F-line exception at the
// instruction's first word.
void gen_fpu_unsupported(TranslateContext *s)
{
    gen_raise_exception(s, s->insn_pc, EXC_LINE_1111);
}

// Source and destination formats of the extension word's bits 10-12.
enum : int {
    FMT_LONG = 0,
    FMT_SINGLE = 1,
    FMT_WORD = 4,
    FMT_DOUBLE = 5,
    FMT_BYTE = 6,
};

bool format_supported(int format)
{
    return format == FMT_LONG || format == FMT_SINGLE || format == FMT_WORD ||
           format == FMT_DOUBLE || format == FMT_BYTE;
}

int integer_size(int format)
{
    switch (format) {
    case FMT_WORD:
        return SIZE_WORD;
    case FMT_BYTE:
        return SIZE_BYTE;
    default:
        return SIZE_LONG;
    }
}

// Address of a double operand: (An), (An)+, -(An), (d16,An), and for loads
// every register of mode 7 as (d16,PC), relative to the displacement word as
// the assembler computes it. Returns no_value_marker for any
// other mode.
TcgI32 double_address(TranslateContext *s, uint16_t insn, bool load)
{
    int reg = insn & 7;
    switch ((insn >> 3) & 7) {
    case 2:
    case 3:
        return areg(reg);
    case 4: {
        TcgI32 t = new_tmp(s);
        tcg_gen_subi_i32(t, areg(reg), 8);
        return t;
    }
    case 5: {
        int16_t d16 = static_cast<int16_t>(read_insn_word(s));
        TcgI32 t = new_tmp(s);
        tcg_gen_addi_i32(t, areg(reg), d16);
        return t;
    }
    case 7:
        if (load) {
            uint32_t base = s->pc;
            int16_t d16 = static_cast<int16_t>(read_insn_word(s));
            return new_const(s, base + static_cast<uint32_t>(d16));
        }
        return no_value_marker;
    default:
        return no_value_marker;
    }
}

// Address-register update after a double transfer at address.
void double_writeback(uint16_t insn, TcgI32 address)
{
    TcgI32 an = areg(insn & 7);
    switch ((insn >> 3) & 7) {
    case 3:
        tcg_gen_addi_i32(an, address, 8);
        break;
    case 4:
        tcg_gen_mov_i32(an, address);
        break;
    default:
        break;
    }
}

// FMOVE FPn,<ea>.
void gen_fmove_to_ea(TranslateContext *s, uint16_t insn, uint16_t x)
{
    int format = (x >> 10) & 7;
    if (!format_supported(format)) {
        gen_fpu_unsupported(s);
        return;
    }
    TcgI64 value = cpu_fregs[(x >> 7) & 7];
    if (format == FMT_DOUBLE) {
        TcgI32 address = double_address(s, insn, false);
        if (is_no_value(address)) {
            gen_fpu_unsupported(s);
            return;
        }
        tcg_gen_zorv_st64(value, address, MEM_INDEX);
        double_writeback(insn, address);
        return;
    }
    TcgI32 t = format == FMT_SINGLE
                   ? call_from_f64(s, reinterpret_cast<const void *>(helper_f64_to_f32), value)
                   : gen_f64_to_i32(s, value);
    if (is_no_value(gen_ea_operand(s, insn, integer_size(format), t, nullptr, EA_STORE))) {
        gen_address_error(s);
    }
}

// Control registers of the extension word's bits 10-12.
enum : int {
    FP_CTL_FPIAR = 1,
    FP_CTL_FPSR = 2,
    FP_CTL_FPCR = 4,
};

// FMOVE <ea>,FPCR/FPSR/FPIAR. Writes of FPCR and FPIAR are ignored; a write
// of FPSR sets the accrued exception flags.
void gen_fmove_to_control(TranslateContext *s, uint16_t insn, uint16_t x)
{
    int reg = (x >> 10) & 7;
    if (reg != FP_CTL_FPCR && reg != FP_CTL_FPSR && reg != FP_CTL_FPIAR) {
        gen_fpu_unsupported(s);
        return;
    }
    TcgI32 v = gen_ea_operand(s, insn, SIZE_LONG, no_value_marker, nullptr, EA_LOAD_ZERO);
    if (is_no_value(v)) {
        gen_address_error(s);
        return;
    }
    if (reg == FP_CTL_FPSR) {
        int args[2] = {cpu_env.index, v.index};
        gen_helper_call(reinterpret_cast<const void *>(helper_set_fpsr), FLOAT_CALL, -1, 2, args);
        // The usual float status may end here: the next instruction starts
        // a block made for the status it finds.
        gen_sync_cc_op(s);
        tcg_gen_movi_i32(QREG_PC, static_cast<int32_t>(s->pc));
        s->block_end = BLOCK_END_UPDATE;
    }
}

// FMOVE FPCR/FPSR/FPIAR,<ea>: FPCR and FPIAR read 0, FPSR the accrued
// exception flags.
void gen_fmove_from_control(TranslateContext *s, uint16_t insn, uint16_t x)
{
    int reg = (x >> 10) & 7;
    if (reg != FP_CTL_FPCR && reg != FP_CTL_FPSR && reg != FP_CTL_FPIAR) {
        gen_fpu_unsupported(s);
        return;
    }
    TcgI32 v;
    if (reg == FP_CTL_FPSR) {
        v = new_tmp(s);
        int args[1] = {cpu_env.index};
        gen_helper_call(reinterpret_cast<const void *>(helper_get_fpsr), FLOAT_CALL, v.index, 1,
                        args);
    } else {
        v = new_const(s, 0);
    }
    if (is_no_value(gen_ea_operand(s, insn, SIZE_LONG, v, nullptr, EA_STORE))) {
        gen_address_error(s);
    }
}

// FMOVEM.D with a static register list; the address register is not updated.
void gen_fmovem(TranslateContext *s, uint16_t insn, uint16_t x)
{
    if (((x >> 8) & 0x1F) != 0x10 || (x & 0xFF) == 0) {
        gen_fpu_unsupported(s);
        return;
    }
    TcgI32 ea = gen_ea_address(s, insn, SIZE_LONG);
    if (is_no_value(ea)) {
        gen_address_error(s);
        return;
    }
    TcgI32 a = new_tmp(s);
    tcg_gen_mov_i32(a, ea);
    bool store = (x & 0x2000) != 0;
    // A load of several registers: the first into a temp, then the last page
    // touched, so that a fault comes before any register is written.
    int count = __builtin_popcount(x & 0xFFu);
    int first = __builtin_clz(x & 0xFFu) - 24;
    TcgI64 first_value = {};
    if (!store && count > 1) {
        first_value = new_tmp64(s);
        tcg_gen_zorv_ld64(first_value, a, MEM_INDEX);
        gen_touch_last_page(s, a, 8 * count);
    }
    for (int i = 0; i < 8; i++) {
        uint32_t bit = 0x80u >> i;
        if (!(x & bit)) {
            continue;
        }
        if (store) {
            tcg_gen_zorv_st64(cpu_fregs[i], a, MEM_INDEX);
        } else if (i != first || count == 1) {
            tcg_gen_zorv_ld64(cpu_fregs[i], a, MEM_INDEX);
        }
        if (x & (bit - 1)) {
            tcg_gen_addi_i32(a, a, 8);
        }
    }
    if (!store && count > 1) {
        tcg_gen_mov_i64(cpu_fregs[first], first_value);
    }
}

struct FpOpRow {
    uint8_t op;
    FpOp kind;
    bool writes_dest;
    bool rounding_step;
};

const FpOpRow kFpOps[] = {
    {0x00, FpOp::Move, true, true},   {0x40, FpOp::Move, true, true},
    {0x44, FpOp::Move, true, true},   {0x01, FpOp::Int, true, false},
    {0x03, FpOp::IntRz, true, false}, {0x04, FpOp::Sqrt, true, true},
    {0x41, FpOp::Sqrt, true, true},   {0x45, FpOp::Sqrt, true, true},
    {0x18, FpOp::Abs, true, true},    {0x58, FpOp::Abs, true, true},
    {0x5C, FpOp::Abs, true, true},    {0x1A, FpOp::Neg, true, true},
    {0x5A, FpOp::Neg, true, true},    {0x5E, FpOp::Neg, true, true},
    {0x20, FpOp::Div, true, true},    {0x60, FpOp::Div, true, true},
    {0x64, FpOp::Div, true, true},    {0x22, FpOp::Add, true, true},
    {0x62, FpOp::Add, true, true},    {0x66, FpOp::Add, true, true},
    {0x23, FpOp::Mul, true, true},    {0x63, FpOp::Mul, true, true},
    {0x67, FpOp::Mul, true, true},    {0x28, FpOp::Sub, true, true},
    {0x68, FpOp::Sub, true, true},    {0x6C, FpOp::Sub, true, true},
    {0x38, FpOp::Cmp, false, false},  {0x3A, FpOp::Tst, false, false},
};

const FpOpRow *find_fp_op(int op)
{
    for (const FpOpRow &row : kFpOps) {
        if (row.op == op) {
            return &row;
        }
    }
    return nullptr;
}

// Source operand of an arithmetic instruction as a double; no_value_marker
// (as a 64-bit index) when the form is not supported, after raising.
bool gen_fp_source(TranslateContext *s, uint16_t insn, uint16_t x, TcgI64 *src)
{
    if (!(x & 0x4000)) {
        *src = cpu_fregs[(x >> 10) & 7];
        return true;
    }
    int format = (x >> 10) & 7;
    if (!format_supported(format)) {
        gen_fpu_unsupported(s);
        return false;
    }
    if (format == FMT_DOUBLE) {
        TcgI32 address = double_address(s, insn, true);
        if (is_no_value(address)) {
            gen_fpu_unsupported(s);
            return false;
        }
        TcgI64 v = new_tmp64(s);
        uint64_t pushed;
        if (((insn & 0x3F) == 0x1F || (insn & 0x3F) == 0x17) && pushed_double(s, &pushed)) {
            // (A7)+ or (A7) right after two pushes of constants: the double they
            // stored (which the load could not fault on).
            tcg_gen_movi_i64(v, static_cast<int64_t>(pushed));
        } else {
            tcg_gen_zorv_ld64(v, address, MEM_INDEX);
        }
        double_writeback(insn, address);
        *src = v;
        return true;
    }
    TcgI32 v = gen_ea_operand(s, insn, integer_size(format), no_value_marker, nullptr,
                              EA_LOAD_SIGNED);
    if (is_no_value(v)) {
        gen_address_error(s);
        return false;
    }
    *src = format == FMT_SINGLE
               ? call_to_f64(s, reinterpret_cast<const void *>(helper_f32_to_f64), v)
               : gen_i32_to_f64(s, v);
    return true;
}

// The FPU register copies known at the instruction: those of the
// arithmetic instructions right before it on the same path.
void fp_alias_start(TranslateContext *s)
{
    bool valid = s->fp_alias_pc == s->insn_pc;
    for (const uint16_t *op = s->fp_alias_ops; valid && op < gen_opc_ptr; op++) {
        valid = *op != INDEX_op_set_label;
    }
    if (!valid) {
        for (int8_t &a : s->fp_alias) {
            a = -1;
        }
    }
}

// Fd written: with res, a copy of register source (or -1 for any other
// value).
void fp_alias_write(TranslateContext *s, int d, int source)
{
    for (int8_t &a : s->fp_alias) {
        if (a == d) {
            a = -1;
        }
    }
    s->fp_alias[d] = static_cast<int8_t>(source == d ? -1 : source);
}

// The register that holds Fn's value.
int fp_alias_of(const TranslateContext *s, int n) { return s->fp_alias[n] >= 0 ? s->fp_alias[n] : n; }

void gen_fp_arith(TranslateContext *s, uint16_t insn, uint16_t x)
{
    int op = x & 0x7F;
    const FpOpRow *row = find_fp_op(op);
    if (row == nullptr) {
        gen_fpu_unsupported(s);
        return;
    }
    fp_alias_start(s);
    // A register source is read where its value is (the instruction's own
    // registers are not written before).
    const bool register_source = !(x & 0x4000);
    const int source_reg = register_source ? fp_alias_of(s, (x >> 10) & 7) : -1;
    TcgI64 src;
    if (register_source) {
        src = cpu_fregs[source_reg];
    } else if (!gen_fp_source(s, insn, x, &src)) {
        return;
    }
    const int dest_reg = (x >> 7) & 7;
    TcgI64 dest = cpu_fregs[fp_alias_of(s, dest_reg)];
    TcgI64 res;
    // The register res copies, or -1.
    int res_reg = -1;
    switch (row->kind) {
    case FpOp::Move:
    case FpOp::Tst:
        res = src;
        res_reg = source_reg;
        break;
    case FpOp::Int:
        res = call_f64_1(s, reinterpret_cast<const void *>(helper_iround_f64), src);
        break;
    case FpOp::IntRz:
        res = call_f64_1(s, reinterpret_cast<const void *>(helper_itrunc_f64), src);
        break;
    case FpOp::Sqrt:
        res = gen_f64_arith(s, TCG_F64_SQRT, reinterpret_cast<const void *>(helper_sqrt_f64), src, src);
        break;
    case FpOp::Abs:
    case FpOp::Neg:
        res = gen_sign_op(s, row->kind, src);
        break;
    case FpOp::Div:
        res = gen_f64_arith(s, TCG_F64_DIV, reinterpret_cast<const void *>(helper_div_f64), dest, src);
        break;
    case FpOp::Add:
        res = gen_f64_arith(s, TCG_F64_ADD, reinterpret_cast<const void *>(helper_add_f64), dest, src);
        break;
    case FpOp::Mul:
        res = gen_f64_arith(s, TCG_F64_MUL, reinterpret_cast<const void *>(helper_mul_f64), dest, src);
        break;
    case FpOp::Sub:
        res = gen_f64_arith(s, TCG_F64_SUB, reinterpret_cast<const void *>(helper_sub_f64), dest, src);
        break;
    case FpOp::Cmp:
        res = gen_f64_arith(s, TCG_F64_SUB, reinterpret_cast<const void *>(helper_sub_cmp_f64), dest, src);
        break;
    }
    if (row->rounding_step) {
        bool round = (op & 0x40) ? !(op & 0x4) : (s->fpcr & 0x40) != 0;
        if (round) {
            res = round_to_single(s, res);
            res_reg = -1;
        }
    }
    tcg_gen_mov_i64(QREG_FP_RESULT, res);
    s->fp_result_written = true;
    if (row->writes_dest) {
        tcg_gen_mov_i64(cpu_fregs[dest_reg], res);
        fp_alias_write(s, dest_reg, res_reg);
    }
    s->fp_alias_pc = s->pc;
    s->fp_alias_ops = gen_opc_ptr;
}

// FP_RESULT compared with zero: -1 less, 0 equal, 1 greater, 2 unordered,
// inline but for NaNs (a signalling one raises invalid) and, unless the
// block runs under the usual status, inputs that a flush may make zero.
TcgI32 gen_compare_with_zero(TranslateContext *s)
{
    TcgI32 flag = new_tmp(s);
    auto op = TcgF64Op(TCG_F64_CMP_ZERO | (s->fp_status_usual ? TCG_F64_STATUS_KNOWN : 0));
    tcg_gen_zorv_f64_convert(tcgv_i32_as_i64(flag), QREG_FP_RESULT, op,
                             reinterpret_cast<const void *>(helper_compare_f64), offsetof(M68kCpuState, float_status));
    return flag;
}

// Branch to label when FBcc's condition cond (0-15) holds for flag; cond 0
// never branches.
void gen_fp_cond_branch(TranslateContext *s, int cond, TcgI32 flag, int label)
{
    switch (cond) {
    case 0: // F
        break;
    case 1: // EQ
        tcg_gen_brcondi_i32(TCG_COND_EQ, flag, 0, label);
        break;
    case 2: // OGT
        tcg_gen_brcondi_i32(TCG_COND_EQ, flag, 1, label);
        break;
    case 3: // OGE
        tcg_gen_brcondi_i32(TCG_COND_LEU, flag, 1, label);
        break;
    case 4: // OLT
        tcg_gen_brcondi_i32(TCG_COND_EQ, flag, -1, label);
        break;
    case 5: // OLE
        tcg_gen_brcondi_i32(TCG_COND_LE, flag, 0, label);
        break;
    case 6: // OGL
    case 9: { // UEQ
        TcgI32 low = new_tmp(s);
        tcg_gen_and_i32(low, flag, new_const(s, 1));
        tcg_gen_brcondi_i32(cond == 6 ? TCG_COND_NE : TCG_COND_EQ, low, 0, label);
        break;
    }
    case 7: // OR
        tcg_gen_brcondi_i32(TCG_COND_NE, flag, 2, label);
        break;
    case 8: // UN
        tcg_gen_brcondi_i32(TCG_COND_EQ, flag, 2, label);
        break;
    case 10: // UGT
        tcg_gen_brcondi_i32(TCG_COND_GT, flag, 0, label);
        break;
    case 11: // UGE
        tcg_gen_brcondi_i32(TCG_COND_GE, flag, 0, label);
        break;
    case 12: // ULT
        tcg_gen_brcondi_i32(TCG_COND_GEU, flag, 2, label);
        break;
    case 13: // ULE
        tcg_gen_brcondi_i32(TCG_COND_NE, flag, 1, label);
        break;
    case 14: // NE
        tcg_gen_brcondi_i32(TCG_COND_NE, flag, 0, label);
        break;
    default: // T
        tcg_gen_br(label);
        break;
    }
}

[[noreturn]] void fpu_badness(const char *what)
{
    fprintf(stderr, "badness: %s\n", what);
    abort();
}

} // namespace

void gen_fpu(TranslateContext *s, uint16_t insn)
{
    uint16_t x = read_insn_word(s);
    switch (x >> 13) {
    case 0:
    case 2:
        gen_fp_arith(s, insn, x);
        break;
    case 3:
        gen_fmove_to_ea(s, insn, x);
        break;
    case 4:
        gen_fmove_to_control(s, insn, x);
        break;
    case 5:
        gen_fmove_from_control(s, insn, x);
        break;
    case 6:
    case 7:
        gen_fmovem(s, insn, x);
        break;
    default:
        gen_fpu_unsupported(s);
        break;
    }
}

// FBcc: the condition is taken from the three-way comparison of FP_RESULT
// with zero (-1, 0, 1, 2 for unordered). The signalling variants (condition
// bits 4-5) branch as their quiet forms.
void gen_fbcc(TranslateContext *s, uint16_t insn)
{
    uint32_t base = s->pc;
    uint32_t disp = static_cast<uint32_t>(static_cast<int16_t>(read_insn_word(s)));
    if (insn & 0x40) {
        disp = (disp << 16) | read_insn_word(s);
    }
    uint32_t target = base + disp;
    gen_flush_block_local_flags(s);
    gen_sync_cc_op(s);
    TcgI32 flag = gen_compare_with_zero(s);
    int cond = insn & 0xF;
    // A forward branch that may go either way leaves through a side exit,
    // and the block goes on with the fall-through.
    if (cond != 0 && cond != 15 && side_exit_free(s, target)) {
        gen_fp_cond_branch(s, cond, flag, gen_side_exit_label(s, target));
        return;
    }
    int taken = label_new();
    gen_fp_cond_branch(s, cond, flag, taken);
    gen_chained_jump(s, 0, s->pc);
    tcg_gen_set_label(taken);
    gen_chained_jump(s, 1, target);
}

// Both rows are overwritten by a later registration of the same opcodes.
void gen_frestore(TranslateContext *, uint16_t) { fpu_badness("FRESTORE not implemented"); }

void gen_fsave(TranslateContext *, uint16_t) { fpu_badness("FSAVE not implemented"); }
