// Where the globals are at each guest memory access, for the host fault path.
#include <cstring>

#include "tcg/codegen-internal.h"

// Where every global is while a guest memory access runs: a guest access does
// not write the globals back, so a host fault inside it reads those kept in
// registers from the fault's register file and those kept as constants from
// here. Recorded only while a state search regenerates a block.
namespace {
struct GlobalPlace {
    uint32_t val_kind;
    uint32_t reg;
    int64_t val;
};
struct AccessPlaces {
    bool recording;
    int op_index; // the guest access whose places are recorded, or -1
    bool in_loop; // in a loop after its peeled first pass
    GlobalPlace places[TCG_MAX_TEMPS];
};
AccessPlaces access_places = {false, -1, false, {}};
} // namespace

void access_places_begin(void)
{
    access_places.recording = true;
    access_places.op_index = -1;
    access_places.in_loop = false;
}

void access_places_end(int op_index)
{
    access_places.recording = false;
    if (!access_places_at(op_index))
        access_places.in_loop = false;
}

bool access_places_at(int op_index) { return op_index >= 0 && op_index == access_places.op_index; }

extern "C" int codegen_fault_loop_access(void) { return access_places.in_loop ? access_places.op_index : -1; }

void access_places_note(TcgContext *s)
{
    if (!access_places.recording)
        return;
    access_places.op_index = current_op_index;
    access_places.in_loop = loop_peel_first_pass_done();
    for (int i = 0; i < s->global_count; i++) {
        const TcgTemp *ts = &s->temps[i];
        access_places.places[i] = {ts->val_kind, ts->reg, ts->val};
    }
}

static void write_global(const TcgTemp *ts, const uint64_t host_regs[TCG_TARGET_NB_REGS], uint64_t value)
{
    auto *field = reinterpret_cast<uint8_t *>(uintptr_t(host_regs[ts->mem_base]) + uintptr_t(ts->mem_offset));
    if (ts->value_type == TCG_TYPE_I64) {
        memcpy(field, &value, 8);
    } else {
        auto v32 = uint32_t(value);
        memcpy(field, &v32, 4);
    }
}

// A pinned global is in its register everywhere in generated code (a helper
// call, which stores it, runs outside), so it is recovered at any fault; but
// in a block that lent its register, where memory holds it. A homed global
// is in its home outside blocks (the prologue, the probe's code shared by
// blocks); inside a block's guest access, where the access had it.
extern "C" void codegen_recover_pinned(const TcgContext *s, const uint64_t host_regs[TCG_TARGET_NB_REGS],
                                       uint32_t in_memory)
{
    for (int i = 0; i < s->pinned_count; i++) {
        const TcgTemp *ts = &s->temps[s->pinned_temps[i]];
        const int reg = s->pinned_regs[i];
        if (in_memory >> reg & 1)
            continue;
        write_global(ts, host_regs, host_regs[reg]);
    }
}

extern "C" int codegen_recover_globals(TcgContext *s, int op_index, const uint64_t host_regs[TCG_TARGET_NB_REGS])
{
    if (op_index < 0 || op_index != access_places.op_index)
        return 0;
    for (int i = 0; i < s->global_count; i++) {
        const TcgTemp *ts = &s->temps[i];
        const GlobalPlace &p = access_places.places[i];
        if (ts->flags & TEMP_IS_FIXED)
            continue;
        if (p.val_kind == VAL_REG)
            write_global(ts, host_regs, host_regs[p.reg]);
        else if (p.val_kind == VAL_CONST)
            write_global(ts, host_regs, uint64_t(p.val));
    }
    return 1;
}
