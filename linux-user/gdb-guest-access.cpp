// The debugger stub's way into the guest process: guest memory through the
// checked copies, and the load offsets of the program.
#include "gdbstub/gdbstub.h"
#include "linux-user/guest-memory.h"
#include "linux-user/guest-start.h"
#include "linux-user/loader.h"
#include "linux-user/task-state.h"

namespace {

void image_offsets(M68kCpuState *env, uint32_t *text, uint32_t *data)
{
    GuestTaskState *task = guest_task(env);
    const LoadedImageInfo *image = task ? task->image : nullptr;
    *text = image ? image->code_offset : 0;
    *data = image ? image->data_offset : 0;
}

constexpr GdbGuestAccess process_access = {
    .read_memory = copy_from_guest,
    .write_memory = copy_to_guest,
    .image_offsets = image_offsets,
};

} // namespace

void start_gdb_guest_access()
{
    gdb_set_guest_access(&process_access);
}
