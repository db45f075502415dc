// Address arithmetic of the optimiser: which temps hold base + (index << shift)
// + offset of still unchanged temps, so that a chain of 32-bit shifts and adds
// becomes one zorv_lea (and the intermediate ops die when nothing else reads
// them).
#pragma once

#include <cstdint>

// A sum of at most two temps, one of them shifted left by up to 3, and a
// 32-bit offset.
struct LeaTerm {
    int16_t reg;
    uint8_t shift;
    uint32_t writes; // the temp's write count when the sum was formed
};
struct LeaSum {
    uint32_t generation;
    uint8_t n; // terms
    LeaTerm term[2];
    uint32_t offset;
};

// Nothing known any more (a new block, a label, a block end).
void lea_forget();
// Per temp: the sum it holds, and its write count (inline below: the
// optimiser forgets a temp at each op that writes it).
extern LeaSum lea_sums[];
extern uint32_t lea_writes[];
// The temp gets a new value.
inline void lea_written(int t)
{
    lea_writes[t]++;
    lea_sums[t].generation = 0;
}
// The sum that the 32-bit add, sub or shl (args as in the stream; b_const
// and b_value tell whether the second input is the constant b_value) writes,
// in terms of temps that hold their values until they are written; false
// when it is not such a sum. Called before the output is written.
bool lea_sum_of(int op, const uint64_t *args, bool b_const, uint64_t b_value, LeaSum *sum);
// The temp and offset of which t holds base + offset (one term, not
// shifted, another temp): false when t holds no such sum.
bool lea_base_offset(int t, int *base, uint32_t *offset);
// Records the sum as the value of the output t, once it is written.
void lea_record(int t, const LeaSum &sum);
// The temp dest, just written by a move from src, holds what src holds: a
// chain of adds to a copy of a global (a register list's addresses) stays a
// sum of the global.
void lea_copied(int dest, int src);
// The zorv_lea args (output, base, index, shift, offset) that compute the sum
// into out in place of op (args as in the stream), when that saves host
// instructions; false to keep op.
bool lea_form(int op, const uint64_t *args, const LeaSum &sum, uint64_t *lea_args);
