// ColdFire FPU snippets on the execution loop of the FPU models (cfv4e, any),
// checked against the host's double arithmetic. The words were assembled with
// m68k-linux-gnu-as -mcpu=5475 (source in the comment); immediate forms, which
// the assembler refuses for the ColdFire FPU, are encoded by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/guest-m68k/snippet-machine.h"

namespace {

constexpr uint16_t HALT = 0x4AC8;
constexpr int FPU_MODELS[] = {2, 3}; // cfv4e, any


uint32_t fbits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
const double SIGNALLING_NAN = f64_value(0x7FF4000000000000ull);

// Loads code (HALT appended) with F0..F2 and registers set, and runs it.
struct FpuRun {
    M68kCpuState *env;
    int result;
};

FpuRun run(int model, std::vector<uint16_t> code, std::vector<double> fregs,
           void (*setup)(M68kCpuState *) = nullptr)
{
    M68kCpuState *env = snippet_machine();
    snippet_select_model(kSnippetModels[model]);
    code.push_back(HALT);
    snippet_load(code);
    memset(env->fregs, 0, sizeof env->fregs);
    env->FP_RESULT = 0;
    env->float_status = FloatStatus{};
    for (size_t i = 0; i < fregs.size(); i++) {
        env->fregs[i] = f64_bits(fregs[i]);
    }
    if (setup != nullptr) {
        setup(env);
    }
    return {env, snippet_run()};
}

void write64(uint32_t address, uint64_t v)
{
    snippet_write32(address, static_cast<uint32_t>(v >> 32));
    snippet_write32(address + 4, static_cast<uint32_t>(v));
}

uint64_t read64(uint32_t address)
{
    return (static_cast<uint64_t>(snippet_read32(address)) << 32) | snippet_read32(address + 4);
}

void expect_same_double(uint64_t got, double want)
{
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(f64_value(got))) << std::hex << got;
    } else {
        EXPECT_EQ(got, f64_bits(want)) << f64_value(got) << " vs " << want;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic on registers: FP0 := FP0 op FP1, compared with the host.

enum class Op { Add, Sub, Mul, Div, Sqrt };

struct ArithForm {
    const char *name;
    uint16_t x; // extension word, source FP1, destination FP0
    Op op;
    bool single;
};

const ArithForm kArithForms[] = {
    {"fadd", 0x0422, Op::Add, false},   // fadd.d %fp1,%fp0
    {"fsadd", 0x0462, Op::Add, true},   // fsadd.d %fp1,%fp0
    {"fdadd", 0x0466, Op::Add, false},  // fdadd.d %fp1,%fp0
    {"fsub", 0x0428, Op::Sub, false},   // fsub.d %fp1,%fp0
    {"fssub", 0x0468, Op::Sub, true},   // fssub.d %fp1,%fp0
    {"fmul", 0x0423, Op::Mul, false},   // fmul.d %fp1,%fp0
    {"fsmul", 0x0463, Op::Mul, true},   // fsmul.d %fp1,%fp0
    {"fdiv", 0x0420, Op::Div, false},   // fdiv.d %fp1,%fp0
    {"fsdiv", 0x0460, Op::Div, true},   // fsdiv.d %fp1,%fp0
    {"fddiv", 0x0464, Op::Div, false},  // fddiv.d %fp1,%fp0
    {"fsqrt", 0x0404, Op::Sqrt, false}, // fsqrt.d %fp1,%fp0
    {"fssqrt", 0x0441, Op::Sqrt, true}, // fssqrt.d %fp1,%fp0
};

double host_op(Op op, double a, double b)
{
    switch (op) {
    case Op::Add:
        return a + b;
    case Op::Sub:
        return a - b;
    case Op::Mul:
        return a * b;
    case Op::Div:
        return a / b;
    case Op::Sqrt:
        return std::sqrt(b);
    }
    return 0;
}

TEST(FpuSnippet, ArithmeticMatchesHost)
{
    const double kPairs[][2] = {
        {1.5, 2.25},   {0.1, 0.3},      {1.0, 3.0},     {-0.0, 0.0},   {1e308, 1e308},
        {1e-310, 3.0}, {INF, -INF},     {2.0, 0.0},     {-7.0, 4.0},   {QUIET_NAN, 1.0},
        {123456.789, 1e-3}, {1.0 / 3, 16777217.0},
    };
    for (int model : FPU_MODELS) {
        for (const ArithForm &f : kArithForms) {
            for (const auto &p : kPairs) {
                SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << " " << f.name
                                                << " " << p[0] << ", " << p[1]);
                FpuRun r = run(model, {0xF200, f.x}, {p[0], p[1]});
                ASSERT_EQ(r.result, EXC_SEMIHOSTING);
                double want = host_op(f.op, p[0], p[1]);
                if (f.single) {
                    want = static_cast<double>(static_cast<float>(want));
                }
                expect_same_double(r.env->fregs[0], want);
                expect_same_double(r.env->FP_RESULT, want);
                EXPECT_EQ(r.env->fregs[1], f64_bits(p[1]));
            }
        }
    }
}

TEST(FpuSnippet, RoundToIntegral)
{
    const double kValues[] = {2.5, -2.5, 3.5, -0.7, 0.3, 1e300, -INF};
    for (int model : FPU_MODELS) {
        for (double v : kValues) {
            SCOPED_TRACE(v);
            // fint.d %fp1,%fp0
            FpuRun r = run(model, {0xF200, 0x0401}, {0.0, v});
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            expect_same_double(r.env->fregs[0], std::nearbyint(v));
            // fintrz.d %fp1,%fp0
            r = run(model, {0xF200, 0x0403}, {0.0, v});
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            expect_same_double(r.env->fregs[0], std::trunc(v));
        }
    }
}

// ---------------------------------------------------------------------------
// FMOVE in its formats and addressing modes.

TEST(FpuSnippet, MoveDoubleAddressingModes)
{
    constexpr uint32_t D = SNIPPET_DATA;
    const double x = 3.25, y = -1e-5;
    for (int model : FPU_MODELS) {
        // fmove.d (%a0),%fp0 ; fmove.d (%a0)+,%fp1 ; fmove.d 8(%a0),%fp2
        FpuRun r = run(model, {0xF210, 0x5400, 0xF218, 0x5480, 0xF228, 0x5500, 0x0008}, {},
                       [](M68kCpuState *env) {
                           env->aregs[0] = SNIPPET_DATA;
                           write64(SNIPPET_DATA, f64_bits(3.25));
                           write64(SNIPPET_DATA + 8, f64_bits(-1e-5));
                           write64(SNIPPET_DATA + 16, f64_bits(7.0));
                       });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->fregs[0], f64_bits(x));
        EXPECT_EQ(r.env->fregs[1], f64_bits(x));
        EXPECT_EQ(r.env->fregs[2], f64_bits(7.0));
        EXPECT_EQ(r.env->aregs[0], D + 8);
        EXPECT_EQ(r.env->FP_RESULT, f64_bits(7.0));

        // fmove.d %fp0,-(%a0) ; fmove.d %fp1,(%a0)+ ; fmove.d %fp0,8(%a0)
        r = run(model, {0xF220, 0x7400, 0xF218, 0x7480, 0xF228, 0x7400, 0x0008}, {x, y},
                [](M68kCpuState *env) { env->aregs[0] = SNIPPET_DATA + 8; });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(read64(D), f64_bits(y));
        EXPECT_EQ(read64(D + 16), f64_bits(x));
        EXPECT_EQ(r.env->aregs[0], D + 8);
        EXPECT_EQ(r.env->FP_RESULT, 0u) << "stores leave FP_RESULT";

        // fmove.d -(%a0),%fp0
        r = run(model, {0xF220, 0x5400}, {}, [](M68kCpuState *env) {
            env->aregs[0] = SNIPPET_DATA + 8;
            write64(SNIPPET_DATA, f64_bits(-2.5));
        });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->fregs[0], f64_bits(-2.5));
        EXPECT_EQ(r.env->aregs[0], D);

        // fmove.d 2f(%pc),%fp0 ; bra.s 3f ; 2: .double -0.375 ; 3:
        const uint64_t k = f64_bits(-0.375);
        r = run(model,
                {0xF23A, 0x5400, 0x0004, 0x6008, static_cast<uint16_t>(k >> 48),
                 static_cast<uint16_t>(k >> 32), static_cast<uint16_t>(k >> 16),
                 static_cast<uint16_t>(k)},
                {});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->fregs[0], k);
    }
}

// Doubles built by pushing their halves as constants (as compilers do for a
// double constant) and loaded back from the stack, with the pushes right
// before the load or not: FP registers, A7 and the stack as pushed.
TEST(FpuSnippet, LoadOfPushedConstants)
{
    constexpr uint32_t kTop = SNIPPET_STACK_TOP;
    constexpr uint32_t kHi = 0x3F847AE1, kLo = 0x47AE147B, kD0 = 0x40090000;
    auto push = [](uint32_t v) {
        return std::vector<uint16_t>{0x2F3C, static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v)};
    };
    auto cat = [](std::initializer_list<std::vector<uint16_t>> parts) {
        std::vector<uint16_t> code;
        for (const auto &p : parts) {
            code.insert(code.end(), p.begin(), p.end());
        }
        return code;
    };
    struct Case {
        const char *name;
        std::vector<uint16_t> code;
        uint32_t a7;    // after
        uint64_t fp0;   // FP0 (or FP1 for the addition) after
        uint64_t stack; // the double at kTop - 8
    };
    const uint64_t pushed = uint64_t{kHi} << 32 | kLo;
    const Case cases[] = {
        // move.l #lo,-(%sp) ; move.l #hi,-(%sp) ; fmove.d (%sp)+,%fp0
        {"postincrement", cat({push(kLo), push(kHi), {0xF21F, 0x5400}}), kTop, pushed, pushed},
        // ... fmove.d (%sp),%fp0
        {"indirect", cat({push(kLo), push(kHi), {0xF217, 0x5400}}), kTop - 8, pushed, pushed},
        // three pushes: the last two make the double
        {"three_pushes", cat({push(kLo), push(kHi), push(kLo), {0xF21F, 0x5400}}), kTop - 4,
         uint64_t{kLo} << 32 | kHi, pushed},
        // move.l #lo,-(%sp) ; move.l %d0,-(%sp) ; fmove.d (%sp)+,%fp0
        {"register_push", cat({push(kLo), {0x2F00, 0xF21F, 0x5400}}), kTop, uint64_t{kD0} << 32 | kLo,
         uint64_t{kD0} << 32 | kLo},
        // two pushes ; move.l %d0,(%sp) ; fmove.d (%sp)+,%fp0
        {"overwritten", cat({push(kLo), push(kHi), {0x2E80, 0xF21F, 0x5400}}), kTop,
         uint64_t{kD0} << 32 | kLo, uint64_t{kD0} << 32 | kLo},
        // two pushes ; fadd.d (%sp)+,%fp1 with FP1 = 1.0
        {"addition", cat({push(kLo), push(kHi), {0xF21F, 0x54A2}}), kTop, f64_bits(1.0 + f64_value(pushed)),
         pushed},
    };
    for (int model : FPU_MODELS) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << " " << c.name);
            FpuRun r = run(model, c.code, {0.0, 1.0}, [](M68kCpuState *env) {
                env->aregs[7] = kTop;
                env->dregs[0] = kD0;
            });
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->fregs[c.code.back() == 0x54A2 ? 1 : 0], c.fp0);
            EXPECT_EQ(r.env->aregs[7], c.a7);
            EXPECT_EQ(read64(kTop - 8), c.stack);
        }
    }
}

struct MoveInCase {
    const char *name;
    std::vector<uint16_t> code; // loads FP0 from D1 or from (A0)
    uint32_t d1;
    uint32_t mem; // long at SNIPPET_DATA
    double want;
};

const MoveInCase kMoveIn[] = {
    // fmove.l %d1,%fp0
    {"long_reg", {0xF201, 0x4000}, 0xFFFFFFF9, 0, -7.0},
    // fmove.s %d1,%fp0
    {"single_reg", {0xF201, 0x4400}, 0x3FC00000, 0, 1.5},
    // fmove.w %d1,%fp0
    {"word_reg", {0xF201, 0x5000}, 0x12348000, 0, -32768.0},
    // fmove.b %d1,%fp0
    {"byte_reg", {0xF201, 0x5800}, 0x0000017F, 0, 127.0},
    // fmove.l (%a0),%fp0
    {"long_mem", {0xF210, 0x4000}, 0, 0x80000000, -2147483648.0},
    // fmove.s (%a0),%fp0
    {"single_mem", {0xF210, 0x4400}, 0, 0xC0490FDB, static_cast<double>(-3.14159274f)},
    // fmove.w (%a0),%fp0
    {"word_mem", {0xF210, 0x5000}, 0, 0x7FFF0000, 32767.0},
    // fmove.b (%a0),%fp0
    {"byte_mem", {0xF210, 0x5800}, 0, 0xFE000000, -2.0},
    // fmove.l #7,%fp0 (by hand: mode 7 register 4)
    {"long_immediate", {0xF23C, 0x4000, 0x0000, 0x0007}, 0, 0, 7.0},
    // fmove.s #0x3E800000,%fp0 (by hand)
    {"single_immediate", {0xF23C, 0x4400, 0x3E80, 0x0000}, 0, 0, 0.25},
    // fmove.d %fp1,%fp0 with FP1 = 9.0 (register source)
    {"double_reg", {0xF200, 0x0400}, 0, 0, 9.0},
    // fsmove.d %fp1,%fp0 with FP1 = 9.0
    {"fsmove_reg", {0xF200, 0x0440}, 0, 0, 9.0},
};

TEST(FpuSnippet, MoveToRegisterFormats)
{
    for (int model : FPU_MODELS) {
        for (const MoveInCase &c : kMoveIn) {
            SCOPED_TRACE(c.name);
            static const MoveInCase *current;
            current = &c;
            FpuRun r = run(model, c.code, {0.0, 9.0}, [](M68kCpuState *env) {
                env->dregs[1] = current->d1;
                env->aregs[0] = SNIPPET_DATA;
                snippet_write32(SNIPPET_DATA, current->mem);
            });
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->fregs[0], f64_bits(c.want)) << f64_value(r.env->fregs[0]);
            EXPECT_EQ(r.env->FP_RESULT, f64_bits(c.want));
        }
    }
}

struct MoveOutCase {
    const char *name;
    uint16_t x; // extension word of F200 (to D0)
    double f0;
    uint32_t want_d0; // D0 starts as 0xAAAAAAAA
};

const MoveOutCase kMoveOut[] = {
    {"long_rounds_to_even", 0x6000, 2.5, 2},                      // fmove.l %fp0,%d0
    {"long_negative", 0x6000, -3.5, static_cast<uint32_t>(-4)},   // fmove.l %fp0,%d0
    {"word_low_bits", 0x7000, 70000.0, 0xAAAA1170},               // fmove.w %fp0,%d0
    {"byte", 0x7800, -1.0, 0xAAAAAAFF},                           // fmove.b %fp0,%d0
    {"single", 0x6400, 0.1, fbits(0.1f)},                         // fmove.s %fp0,%d0
};

TEST(FpuSnippet, MoveFromRegisterFormats)
{
    for (int model : FPU_MODELS) {
        for (const MoveOutCase &c : kMoveOut) {
            SCOPED_TRACE(c.name);
            FpuRun r = run(model, {0xF200, c.x}, {c.f0},
                           [](M68kCpuState *env) { env->dregs[0] = 0xAAAAAAAA; });
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->dregs[0], c.want_d0);
        }
        // fmove.l %fp0,(%a0)
        FpuRun r = run(model, {0xF210, 0x6000}, {-123.0},
                       [](M68kCpuState *env) { env->aregs[0] = SNIPPET_DATA; });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(snippet_read32(SNIPPET_DATA), static_cast<uint32_t>(-123));
    }
}

TEST(FpuSnippet, MoveMultiple)
{
    for (int model : FPU_MODELS) {
        // fmovem.d %fp0/%fp7,(%a0)
        FpuRun r = run(model, {0xF210, 0xF081}, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0},
                       [](M68kCpuState *env) { env->aregs[0] = SNIPPET_DATA; });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(read64(SNIPPET_DATA), f64_bits(1.0));
        EXPECT_EQ(read64(SNIPPET_DATA + 8), f64_bits(8.0));
        EXPECT_EQ(read64(SNIPPET_DATA + 16), 0u);
        EXPECT_EQ(r.env->aregs[0], SNIPPET_DATA);
        // fmovem.d (%a0),%fp0/%fp7
        r = run(model, {0xF210, 0xD081}, {}, [](M68kCpuState *env) {
            env->aregs[0] = SNIPPET_DATA;
            write64(SNIPPET_DATA, f64_bits(-1.0));
            write64(SNIPPET_DATA + 8, f64_bits(-8.0));
        });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->fregs[0], f64_bits(-1.0));
        EXPECT_EQ(r.env->fregs[7], f64_bits(-8.0));
        EXPECT_EQ(r.env->fregs[1], 0u);
    }
}

// ---------------------------------------------------------------------------
// FCMP and FBcc: every condition against operands that compare less, equal,
// greater and unordered; the expected branch comes from the host's
// comparison (condition bit 0 equal, 1 greater, 2 less, 3 unordered).

bool host_condition(int cond, double a, double b)
{
    bool un = std::isunordered(a, b);
    return ((cond & 1) && !un && a == b) || ((cond & 2) && !un && a > b) ||
           ((cond & 4) && !un && a < b) || ((cond & 8) && un);
}

TEST(FpuSnippet, CompareAndBranchAllConditions)
{
    const double kPairs[][2] = {
        {1.0, 2.0},   {2.0, 1.0},   {1.0, 1.0},    {0.0, -0.0},  {-0.0, 0.0},
        {INF, INF},   {-INF, -INF}, {-INF, INF},   {INF, 1.0},   {1e308, -1e308},
        {QUIET_NAN, 1.0},  {1.0, QUIET_NAN},  {SIGNALLING_NAN, 1.0},   {1.0, SIGNALLING_NAN},  {QUIET_NAN, QUIET_NAN},
        {4.9e-324, 0.0},   {0.0, 1e-310},     {-1e-310, -1e-310},
    };
    // The usual status (inexact accrued) makes blocks that compare without
    // looking at it.
    void (*const kSetups[])(M68kCpuState *) = {
        [](M68kCpuState *env) { env->dregs[0] = 0xFF; },
        [](M68kCpuState *env) {
            env->dregs[0] = 0xFF;
            env->float_status.exception_flags = float_flag_inexact;
        },
    };
    for (int model : FPU_MODELS) {
        for (int cond = 0; cond < 32; cond++) {
            for (bool wide : {false, true}) {
                for (const auto &p : kPairs) {
                  for (auto setup : kSetups) {
                    SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << " cond "
                                                    << cond << (wide ? ".l " : " ") << p[0]
                                                    << " ? " << p[1] << (setup == kSetups[1] ? " usual" : ""));
                    // fcmp.d %fp1,%fp0 ; fbCC 1f ; moveq #0,%d0 ; halt ; 1: moveq #1,%d0
                    std::vector<uint16_t> code = {0xF200, 0x0438};
                    if (wide) {
                        code.insert(code.end(), {static_cast<uint16_t>(0xF2C0 | cond), 0x0000,
                                                 0x0008});
                    } else {
                        code.insert(code.end(), {static_cast<uint16_t>(0xF280 | cond), 0x0006});
                    }
                    code.insert(code.end(), {0x7000, HALT, 0x7001});
                    FpuRun r = run(model, code, {p[0], p[1]}, setup);
                    ASSERT_EQ(r.result, EXC_SEMIHOSTING);
                    EXPECT_EQ(r.env->dregs[0], host_condition(cond, p[0], p[1]) ? 1u : 0u);
                    EXPECT_EQ(r.env->fregs[0], f64_bits(p[0])) << "FCMP writes no register";
                  }
                }
            }
        }
    }
}

// A register copy that a branch skips is not the value after the join:
// tst.l %d0 ; beq.s 1f ; fmove.x %fp1,%fp2 ; 1: fadd.x %fp2,%fp3 ; and the
// same with fmove.x %fp3,%fp1 after the copy, which leaves %fp2 the old %fp1.
TEST(FpuSnippet, CopiesSkippedByABranchOrOverwritten)
{
    void (*const kD0[])(M68kCpuState *) = {
        [](M68kCpuState *env) { env->dregs[0] = 0; },
        [](M68kCpuState *env) { env->dregs[0] = 1; },
    };
    for (int model : FPU_MODELS) {
        for (int taken = 0; taken < 2; taken++) {
            SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << (taken ? "" : " not") << " taken");
            FpuRun r = run(model, {0x4A80, 0x6704, 0xF200, 0x0500, 0xF200, 0x09A2}, {0.0, 1.0, 2.0, 4.0},
                           kD0[taken ? 0 : 1]);
            ASSERT_EQ(r.result, EXC_SEMIHOSTING);
            EXPECT_EQ(r.env->fregs[2], f64_bits(taken ? 2.0 : 1.0));
            EXPECT_EQ(r.env->fregs[3], f64_bits(taken ? 6.0 : 5.0));
        }
        // fmove.x %fp1,%fp2 ; fmove.x %fp3,%fp1 ; fadd.x %fp2,%fp0
        FpuRun r = run(model, {0xF200, 0x0500, 0xF200, 0x0C80, 0xF200, 0x0822}, {8.0, 1.0, 2.0, 4.0});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->fregs[0], f64_bits(9.0));
        EXPECT_EQ(r.env->fregs[1], f64_bits(4.0));
        EXPECT_EQ(r.env->fregs[2], f64_bits(1.0));
    }
}

// FTST leaves a signalling NaN in FP_RESULT as it is; the branch's compare
// of it raises invalid, of a quiet one nothing: ftst.d %fp0 ; fbun 1f ;
// moveq #0,%d0 ; halt ; 1: moveq #1,%d0 ; fmove.l %fpsr,%d1
TEST(FpuSnippet, BranchOnNanRaisesInvalidForSignallingOnly)
{
    const struct {
        double value;
        uint32_t invalid;
    } kCases[] = {{SIGNALLING_NAN, 0x80}, {QUIET_NAN, 0}, {-SIGNALLING_NAN, 0x80}};
    for (int model : FPU_MODELS) {
        for (const auto &c : kCases) {
            for (uint8_t flags : {uint8_t{0}, uint8_t{float_flag_inexact}}) {
                SCOPED_TRACE(testing::Message() << kSnippetModels[model].name << " " << c.value << " flags "
                                                << int(flags));
                static uint8_t start_flags;
                start_flags = flags;
                FpuRun r = run(model, {0xF200, 0x003A, 0xF288, 0x0006, 0x7000, HALT, 0x7001, 0xF201, 0xA800},
                               {c.value}, [](M68kCpuState *env) { env->float_status.exception_flags = start_flags; });
                ASSERT_EQ(r.result, EXC_SEMIHOSTING);
                EXPECT_EQ(r.env->dregs[0], 1u);
                EXPECT_EQ(r.env->dregs[1] & 0x80, c.invalid);
                EXPECT_EQ(r.env->FP_RESULT, f64_bits(c.value));
            }
        }
    }
}

TEST(FpuSnippet, CompareResultAndInvalidFlag)
{
    for (int model : FPU_MODELS) {
        // fcmp.d %fp1,%fp0 with equal infinities gives a zero of their sign.
        FpuRun r = run(model, {0xF200, 0x0438}, {-INF, -INF});
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->FP_RESULT, f64_bits(-0.0));
        r = run(model, {0xF200, 0x0438}, {INF, INF});
        EXPECT_EQ(r.env->FP_RESULT, f64_bits(0.0));
        EXPECT_EQ(r.env->float_status.exception_flags & float_flag_invalid, 0);
        // A signalling NaN operand raises invalid: fcmp ; fmove.l %fpsr,%d0
        r = run(model, {0xF200, 0x0438, 0xF200, 0xA800}, {1.0, SIGNALLING_NAN});
        EXPECT_TRUE(std::isnan(f64_value(r.env->FP_RESULT)));
        EXPECT_EQ(r.env->dregs[0] & 0x80, 0x80u);
        // ftst.d %fp2 sets FP_RESULT only.
        r = run(model, {0xF200, 0x083A}, {1.0, 2.0, -5.0});
        EXPECT_EQ(r.env->FP_RESULT, f64_bits(-5.0));
        EXPECT_EQ(r.env->fregs[0], f64_bits(1.0));
        EXPECT_EQ(r.env->fregs[1], f64_bits(2.0));
    }
}

// ---------------------------------------------------------------------------
// Control registers and unsupported forms.

TEST(FpuSnippet, ControlRegisters)
{
    for (int model : FPU_MODELS) {
        // fmove.l #0x40,%fpcr (by hand) ; moveq #5,%d1 ; fmove.l %fpcr,%d0 ;
        // fsadd.d %fp1,%fp0 (FPCR keeps 0: fadd is not rounded to single)
        FpuRun r = run(model,
                       {0xF23C, 0x9000, 0x0000, 0x0040, 0x7205, 0xF200, 0xB000, 0xF200, 0x0422},
                       {1.0, 0.1}, [](M68kCpuState *env) { env->dregs[0] = 0xAAAAAAAA; });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->dregs[1], 5u) << "immediate words consumed";
        EXPECT_EQ(r.env->dregs[0], 0u);
        EXPECT_EQ(r.env->fregs[0], f64_bits(1.0 + 0.1));
        EXPECT_EQ(r.env->FPCR, 0u);

        // fdiv.d %fp1,%fp0 by zero ; fmove.l %fpsr,%d0 ; fmove.l %fpiar,%d2
        r = run(model, {0xF200, 0x0420, 0xF200, 0xA800, 0xF202, 0xA400}, {1.0, 0.0},
                [](M68kCpuState *env) { env->dregs[2] = 0xAAAAAAAA; });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->dregs[0], 0x10u) << "divide-by-zero accrued";
        EXPECT_EQ(r.env->dregs[2], 0u);

        // fmove.l %d1,%fpsr with 0 clears the accrued flags; fmove.l %fpsr,%d0
        r = run(model, {0xF200, 0x0420, 0xF201, 0x8800, 0xF200, 0xA800}, {1.0, 0.0},
                [](M68kCpuState *env) { env->dregs[1] = 0; });
        ASSERT_EQ(r.result, EXC_SEMIHOSTING);
        EXPECT_EQ(r.env->dregs[0], 0u);
    }
}

TEST(FpuSnippet, UnsupportedFormsRaiseLineF)
{
    const std::vector<uint16_t> kForms[] = {
        {0xF200, 0x2000},         // class 1
        {0xF200, 0x0425},         // operation 0x25 (frem) not carried out
        {0xF210, 0x4800},         // source format 2
        {0xF228, 0x7C00, 0x0008}, // store format 7 with a displacement word
        {0xF200, 0x7400},         // fmove.d %fp0 to a data register
    };
    for (int model : FPU_MODELS) {
        for (const auto &code : kForms) {
            SCOPED_TRACE(testing::Message() << std::hex << code[1]);
            // nop ; <form>
            std::vector<uint16_t> c = {0x4E71};
            c.insert(c.end(), code.begin(), code.end());
            FpuRun r = run(model, c, {1.0, 2.0});
            EXPECT_EQ(r.result, EXC_LINE_1111);
            EXPECT_EQ(r.env->PC, SNIPPET_CODE + 2);
            EXPECT_EQ(r.env->fregs[0], f64_bits(1.0));
        }
    }
    // Models without the FPU: the same opcodes are F-line.
    FpuRun r = run(1, {0xF200, 0x0422}, {1.0, 2.0});
    EXPECT_EQ(r.result, EXC_LINE_1111);
    EXPECT_EQ(r.env->fregs[0], f64_bits(1.0));
}

} // namespace
