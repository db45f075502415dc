// Compile throughput of the code generator: a realistic block of guest-like
// code (register moves, arithmetic, condition-code updates, guest loads and
// stores, a helper call and a chained exit) is built and compiled again and
// again. Reports ops compiled per second and host bytes per op.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

#include "tcg/tcg-op.h"

namespace {

// Times code generation alone: the compiled block is never run. The first benchmark call sets up
// the code generator and registers the guest state as globals; each iteration then resets the op
// buffers, emits the same block and compiles it over the previous output. This struct only
// supplies field offsets for those globals, and no instance of it exists.
struct BenchEnv {
    uint32_t d[8], a[8], pc, cc_op, cc_dest, cc_src, cc_x;
};

TcgI64 env;
TcgI32 reg_d[8], reg_a[8], pc, cc_op, cc_dest, cc_src, cc_x;
alignas(4096) uint8_t code[1 << 17];

// Only its address is used, as the target of the emitted call; the parameters match the 64-bit env
// and 32-bit cc_op passed there.
extern "C" uint32_t bench_flush_flags(uint64_t envp, uint32_t op) { return op + uint32_t(envp); }

void setup()
{
    // The benchmark library may call the benchmark function several times while it settles on an
    // iteration count, and the globals must be registered only once.
    static bool done;
    if (done)
        return;
    done = true;
    codegen_context_init(&tcg_ctx);
    env = global_reg_new_i64(TCG_AREG0, "env");
    // Static, so that the names outlive this call whether or not the generator keeps the pointers.
    static char names[16][4];
    for (int i = 0; i < 8; i++) {
        snprintf(names[i], 4, "D%d", i);
        snprintf(names[8 + i], 4, "A%d", i);
        reg_d[i] = global_mem_new_i32(TCG_AREG0, offsetof(BenchEnv, d) + 4 * i, names[i]);
        reg_a[i] = global_mem_new_i32(TCG_AREG0, offsetof(BenchEnv, a) + 4 * i, names[8 + i]);
    }
    pc = global_mem_new_i32(TCG_AREG0, offsetof(BenchEnv, pc), "PC");
    cc_op = global_mem_new_i32(TCG_AREG0, offsetof(BenchEnv, cc_op), "CC_OP");
    cc_dest = global_mem_new_i32(TCG_AREG0, offsetof(BenchEnv, cc_dest), "CC_DEST");
    cc_src = global_mem_new_i32(TCG_AREG0, offsetof(BenchEnv, cc_src), "CC_SRC");
    cc_x = global_mem_new_i32(TCG_AREG0, offsetof(BenchEnv, cc_x), "CC_X");
    codegen_prologue(&tcg_ctx, 0);
}

// About 20 guest instructions of the kinds a ColdFire block holds.
void build_block()
{
    // Each round advances guest_pc by 12 bytes, so the four rounds end at 0x10030.
    uint32_t guest_pc = 0x10000;
    for (int i = 0; i < 4; i++) {
        // MOVE.L (A0)+,D1
        tcg_gen_debug_insn_start(guest_pc);
        guest_pc += 2;
        TcgI32 t = temp_new_i32(0);
        // The load goes to a temporary and uses A0 before the increment below, as postincrement
        // addressing requires.
        tcg_gen_zorv_ld32(t, reg_a[0], 1);
        tcg_gen_addi_i32(reg_a[0], reg_a[0], 4);
        tcg_gen_mov_i32(reg_d[1], t);
        tcg_gen_mov_i32(cc_dest, t);
        temp_free_i32(t);
        // ADD.L D1,D2
        tcg_gen_debug_insn_start(guest_pc);
        guest_pc += 2;
        tcg_gen_add_i32(reg_d[2], reg_d[2], reg_d[1]);
        tcg_gen_mov_i32(cc_dest, reg_d[2]);
        tcg_gen_mov_i32(cc_src, reg_d[1]);
        // LSL.L #2,D3
        tcg_gen_debug_insn_start(guest_pc);
        guest_pc += 2;
        t = temp_new_i32(0);
        // The last bit shifted out by a left shift of 2 is bit 30, so it must be taken before D3
        // changes: 0x40000000 gives 1, 0x80000000 gives 0.
        tcg_gen_shri_i32(t, reg_d[3], 30);
        tcg_gen_andi_i32(cc_x, t, 1);
        tcg_gen_shli_i32(reg_d[3], reg_d[3], 2);
        tcg_gen_mov_i32(cc_dest, reg_d[3]);
        temp_free_i32(t);
        // MOVE.W D3,(8,A1)
        tcg_gen_debug_insn_start(guest_pc);
        guest_pc += 4;
        t = temp_new_i32(0);
        tcg_gen_addi_i32(t, reg_a[1], 8);
        tcg_gen_zorv_st16(reg_d[3], t, 1);
        temp_free_i32(t);
        // EXT.W, SUBQ, CMP
        tcg_gen_debug_insn_start(guest_pc);
        guest_pc += 2;
        t = temp_new_i32(0);
        tcg_gen_ext8s_i32(t, reg_d[4]);
        // Only the low half is replaced: D4 = 0x12340080 becomes 0x1234FF80.
        tcg_gen_deposit_i32(reg_d[4], reg_d[4], t, 0, 16);
        tcg_gen_subi_i32(reg_d[5], reg_d[5], 1);
        // The comparison leaves D5 alone and keeps just the difference and the subtrahend for the
        // flags.
        tcg_gen_sub_i32(cc_dest, reg_d[5], reg_d[6]);
        tcg_gen_mov_i32(cc_src, reg_d[6]);
        temp_free_i32(t);
    }
    // Condition codes flushed through a helper, then a conditional chained exit.
    tcg_gen_debug_insn_start(guest_pc);
    tcg_gen_movi_i32(cc_op, 4);
    int args[] = {env.index, cc_op.index};
    tcg_gen_call((const void *)bench_flush_flags, 0, cc_dest.index, 2, args);
    int taken = label_new();
    // A zero result takes exit 1, back to the block's start at 0x10000; otherwise exit 0 goes on
    // at 0x10032.
    tcg_gen_brcondi_i32(TCG_COND_EQ, cc_dest, 0, taken);
    tcg_gen_goto_tb(0);
    tcg_gen_movi_i32(pc, int32_t(guest_pc + 2));
    tcg_gen_exit_tb(0x1000);
    tcg_gen_set_label(taken);
    tcg_gen_goto_tb(1);
    tcg_gen_movi_i32(pc, 0x10000);
    tcg_gen_exit_tb(0x1001);
    *gen_opc_ptr = INDEX_op_end;
}

void BM_CompileRealisticBlock(benchmark::State &state)
{
    setup();
    uint16_t offsets[4];
    long ops = 0, bytes = 0;
    for (auto _ : state) {
        codegen_block_start(&tcg_ctx);
        build_block();
        // Counted before compilation, from what build_block emitted; the end marker is stored
        // without advancing the pointer and so is not included.
        ops += gen_opc_ptr - gen_opc_buf;
        // The four entries are split in two pairs, with one jump offset and one next offset for
        // each of the block's two exits.
        tcg_ctx.jump_offsets_out = offsets;
        tcg_ctx.next_offsets_out = offsets + 2;
        tcg_ctx.code_end = code + sizeof code;
        int size = codegen_generate(&tcg_ctx, code);
        benchmark::DoNotOptimize(size);
        bytes += size;
    }
    // kIsRate divides the total by the measured time; the two counters below are plain averages.
    state.counters["ops/s"] = benchmark::Counter(double(ops), benchmark::Counter::kIsRate);
    state.counters["bytes/op"] = double(bytes) / double(ops);
    state.counters["ops/block"] = double(ops) / double(state.iterations());
}
BENCHMARK(BM_CompileRealisticBlock);

} // namespace

BENCHMARK_MAIN();
