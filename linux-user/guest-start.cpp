#include "linux-user/guest-start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "engine/execution-loop.h"
#include "gdbstub/gdbstub.h"
#include "linux-user/descriptor-kinds.h"
#include "linux-user/loader.h"
#include "linux-user/mmap.h"
#include "linux-user/syscall-layer.h"
#include "linux-user/task-state.h"
#include "linux-user/user-externs.h"
#include "tcg/tcg.h"

namespace {

// The three start-up records live for the whole run.
GuestEntryRegisters entry_registers;
LoadedImageInfo image_info;
ProgramLoadRequest load_request;

void log_start_up_lines()
{
    if (!zorv_logfile)
        return;
    fprintf(zorv_logfile, "guest_base  0x%lx\n", static_cast<unsigned long>(guest_base));
    page_dump_map(zorv_logfile);
    fprintf(zorv_logfile, "start_brk   0x%08x\n", image_info.start_brk);
    fprintf(zorv_logfile, "end_code    0x%08x\n", image_info.end_code);
    fprintf(zorv_logfile, "start_code  0x%08x\n", image_info.start_code);
    fprintf(zorv_logfile, "start_data  0x%08x\n", image_info.start_data);
    fprintf(zorv_logfile, "end_data    0x%08x\n", image_info.end_data);
    fprintf(zorv_logfile, "start_stack 0x%08x\n", image_info.start_stack);
    fprintf(zorv_logfile, "brk         0x%08x\n", image_info.brk);
    fprintf(zorv_logfile, "entry       0x%08x\n", image_info.entry);
}

void copy_entry_registers(M68kCpuState *env, const GuestEntryRegisters &r)
{
    env->dregs[0] = r.d0;
    const uint32_t d[7] = {r.d1, r.d2, r.d3, r.d4, r.d5, r.d6, r.d7};
    for (int i = 0; i < 7; i++)
        env->dregs[i + 1] = d[i];
    const uint32_t a[7] = {r.a0, r.a1, r.a2, r.a3, r.a4, r.a5, r.a6};
    for (int i = 0; i < 7; i++)
        env->aregs[i] = a[i];
    env->aregs[7] = r.usp;
    env->SR = r.sr;
    env->PC = r.pc;
}

} // namespace

// Below 2 GiB, guest_base fits the displacement of a host access, so that
// generated code needs no register for it: such a place is taken first when
// the host has it free.
static long reserve_low_guest_space(unsigned long size, unsigned long guard)
{
    static const unsigned long kLowBases[] = {0x10000000ul, 0x40000000ul};
    for (unsigned long base : kLowBases) {
        long r = init_guest_space(base, size, 0, 1, guard);
        if (r != -1)
            return r;
    }
    return -1;
}

// The guest space with guard regions around it, else without them.
static long reserve_window(unsigned long size, unsigned long *guard)
{
    for (;; *guard = 0) {
        long r = -1;
        if (!have_guest_base)
            r = reserve_low_guest_space(size, *guard);
        if (r == -1)
            r = init_guest_space(guest_base, size, 0, have_guest_base, *guard);
        if (r != -1 || *guard == 0)
            return r;
    }
}

void start_reserve_guest_space()
{
    guest_base = (guest_base + zorv_host_page_size - 1) & ~(zorv_host_page_size - 1);
    if (reserved_va || have_guest_base) {
        // A 32-bit guest address reaches 4 GiB above guest_base (and an access
        // at its top a few bytes more): all of it is reserved, so that nothing
        // of the host lies where a guest address can point; only the first
        // reserved_va bytes are ever handed to the guest. Generated code may
        // add a displacement to an address without wrapping it at 2^32: the
        // guards below and above catch such an access.
        unsigned long size = reserved_va ? guest_window_size() : 0;
        unsigned long guard = 0;
        if (size)
            guard = (TCG_ACCESS_FOLD_LIMIT + 8 + zorv_host_page_size - 1) & ~(zorv_host_page_size - 1);
        long r = size ? reserve_window(size, &guard) : init_guest_space(guest_base, 0, 0, have_guest_base);
        if (r == -1 && have_guest_base) {
            fprintf(stderr,
                    "Unable to reserve 0x%lx bytes of virtual address space at guest base "
                    "0x%lx: the host uses part of that range (choose another -B address)\n",
                    size, static_cast<unsigned long>(guest_base));
            exit(1);
        }
        if (r == -1) {
            fprintf(stderr,
                    "Unable to reserve 0x%lx bytes of virtual address space for use as guest "
                    "address space (check your virtual memory ulimit setting or reserve less "
                    "using -R option)\n",
                    reserved_va);
            exit(1);
        }
        guest_base = static_cast<uintptr_t>(r);
        guest_guard_size = guard;
        if (reserved_va)
            mmap_next_start = static_cast<uint32_t>(reserved_va);
    }
}

void start_guest(M68kCpuState *env, char **guest_argv, char **guest_environ)
{
    GuestTaskState *task = static_cast<GuestTaskState *>(calloc(1, sizeof(GuestTaskState)));
    if (!task) {
        fprintf(stderr, "Unable to allocate the task state\n");
        exit(1);
    }
    init_task(task);
    task->image = &image_info;
    task->request = &load_request;
    env->task_state = task;
    set_task_tid(task);

    init_fault_signals();
    int r = load_guest_program(filename, guest_argv, guest_environ, &entry_registers, &image_info,
                               &load_request);
    if (r != 0) {
        printf("Error %d while loading %s\n", r, filename);
        fflush(stdout);
        _exit(1);
    }
    for (char **e = guest_environ; *e; e++)
        free(*e);
    free(guest_environ);

    log_start_up_lines();
    set_initial_brk(image_info.brk);
    syscall_layer_init();
    rebuild_descriptor_kinds();
    init_signals();
    codegen_prologue(&tcg_ctx, guest_base);

    copy_entry_registers(env, entry_registers);
    task->sim_syscalls = 1;
    task->heap_limit = 0;
    task->stack_base = image_info.start_stack;
    task->heap_base = image_info.brk;

    if (gdbstub_port) {
        start_gdb_guest_access();
        if (gdb_stub_start(gdbstub_port) < 0) {
            fprintf(stderr, "zorv: could not open gdbserver on port %d\n", gdbstub_port);
            exit(1);
        }
        gdb_report_stop(env, 0);
    }
    run_cpu_loop(env);
}
