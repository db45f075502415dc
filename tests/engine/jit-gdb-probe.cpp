// Runs a toy program whose block calls toy_probe_helper from generated code; the
// JIT image test debugs it with gdb and unwinds from that helper.
#include "engine/execution-loop.h"
#include "engine/page-table.h"
#include "tests/engine/toy-frontend.h"

int main()
{
    M68kCpuState *env = toy_engine_init();
    toy_reset(env, 0x1000);
    toy_map(0, 0x2000, PAGE_FLAG_READ | PAGE_FLAG_WRITE | PAGE_FLAG_EXEC);
    ToyAssembler(0x1000).op(TOY_INC, 0).op(TOY_CALL).op(TOY_RAISE, 0, 0, 40).store();
    return cpu_execute(env) == 40 ? 0 : 1;
}
