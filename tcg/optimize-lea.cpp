// Address arithmetic of the optimiser: sums of shifted temps and offsets.
// A sum stays usable while the temps it names are unchanged (their write
// counts) and until the next label or block end (the generation).
#include "tcg/optimize-lea.h"

#include "tcg/tcg.h"

LeaSum lea_sums[TCG_MAX_TEMPS];
uint32_t lea_writes[TCG_MAX_TEMPS];
static uint32_t lea_generation = 1;

void lea_forget() { lea_generation++; }

// t itself as a sum.
static LeaSum plain_sum(int t)
{
    LeaSum plain{};
    plain.n = 1;
    plain.term[0] = {int16_t(t), 0, lea_writes[t]};
    return plain;
}

// The sum that t holds: its recorded one while that is still true, else t.
static LeaSum sum_of_temp(int t)
{
    const LeaSum &s = lea_sums[t];
    bool valid = s.generation == lea_generation;
    for (int i = 0; valid && i < s.n; i++)
        valid = lea_writes[s.term[i].reg] == s.term[i].writes;
    return valid ? s : plain_sum(t);
}

// a + b into *a: two terms at most, and only one of them shifted.
static bool add_sums(LeaSum *a, const LeaSum &b)
{
    if (a->n + b.n > 2 || (a->term[0].shift && b.term[0].shift))
        return false;
    a->term[a->n++] = b.term[0];
    a->offset += b.offset;
    return true;
}

bool lea_sum_of(int op, const uint64_t *args, bool b_const, uint64_t b_value, LeaSum *sum)
{
    LeaSum a;
    switch (op) {
    case INDEX_op_add_i32:
        a = sum_of_temp(int(args[1]));
        if (b_const) {
            a.offset += uint32_t(b_value);
            break;
        } else {
            // The recorded sums of the inputs, else the inputs as they are
            // (an input that is itself a sum of two terms), tried in turn.
            const int ta = int(args[1]), tb = int(args[2]);
            const LeaSum b = sum_of_temp(tb), first = a;
            if (add_sums(&a, b))
                break;
            a = plain_sum(ta);
            if (add_sums(&a, b))
                break;
            a = first;
            if (!add_sums(&a, plain_sum(tb)))
                return false;
        }
        break;
    case INDEX_op_sub_i32:
        if (!b_const)
            return false;
        a = sum_of_temp(int(args[1]));
        a.offset -= uint32_t(b_value);
        break;
    case INDEX_op_shl_i32: {
        const unsigned k = unsigned(b_value & 31);
        if (!b_const || k == 0 || k > 3)
            return false;
        a = sum_of_temp(int(args[1]));
        if (a.n != 1 || a.term[0].shift + k > 3)
            a = plain_sum(int(args[1]));
        a.term[0].shift = uint8_t(a.term[0].shift + k);
        a.offset <<= k;
        break;
    }
    default:
        return false;
    }
    a.generation = lea_generation;
    *sum = a;
    return true;
}

bool lea_base_offset(int t, int *base, uint32_t *offset)
{
    const LeaSum sum = sum_of_temp(t);
    if (sum.n != 1 || sum.term[0].shift || sum.term[0].reg == t)
        return false;
    *base = sum.term[0].reg;
    *offset = sum.offset;
    return true;
}

void lea_record(int t, const LeaSum &sum)
{
    // A sum of the temp's own old value is gone with it.
    for (int i = 0; i < sum.n; i++)
        if (sum.term[i].reg == t)
            return;
    lea_sums[t] = sum;
}

void lea_copied(int dest, int src)
{
    LeaSum sum = sum_of_temp(src);
    sum.generation = lea_generation;
    lea_record(dest, sum);
}

bool lea_form(int op, const uint64_t *args, const LeaSum &sum, uint64_t *lea_args)
{
    if (op != INDEX_op_add_i32 && op != INDEX_op_sub_i32)
        return false;
    int base, index, shift;
    if (sum.n == 2) {
        // An add of two temps (or of copies of them) is one instruction
        // already, which also leaves the carry to a compare after it.
        if (!sum.term[0].shift && !sum.term[1].shift && !sum.offset && op == INDEX_op_add_i32)
            return false;
        const int shifted = sum.term[0].shift ? 0 : 1;
        base = sum.term[1 - shifted].reg;
        index = sum.term[shifted].reg;
        shift = sum.term[shifted].shift;
    } else if (sum.n == 1 && sum.term[0].shift == 1) {
        // x << 1 is x + x.
        base = index = sum.term[0].reg;
        shift = 0;
    } else {
        return false;
    }
    lea_args[0] = args[0];
    lea_args[1] = uint64_t(base);
    lea_args[2] = uint64_t(index);
    lea_args[3] = uint64_t(shift);
    lea_args[4] = sum.offset;
    return true;
}
