// The host system call under every guest call that may block (see
// safe-syscall.h): the guest thread's signal-pending word is tested right
// before the syscall instruction, and a host signal taken anywhere from that
// test up to and including the syscall instruction (where the kernel also
// leaves the pc of a call it is about to restart) resumes at the exit that
// reports the interruption instead (safe_syscall_interrupt).

        .text

// long safe_syscall_base(const int32_t *pending, long number, long a1, long a2,
//                        long a3, long a4, long a5, long a6):
// the raw result (minus the host errno on failure), or -HOST_ERESTARTSYS
// when a guest signal was pending before the call began.
        .globl  safe_syscall_base
        .type   safe_syscall_base, @function
        .p2align 4
safe_syscall_base:
        .cfi_startproc
        push    %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        mov     %rdi, %rbp
        mov     %rsi, %rax
        mov     %rdx, %rdi
        mov     %rcx, %rsi
        mov     %r8, %rdx
        mov     %r9, %r10
        mov     16(%rsp), %r8
        mov     24(%rsp), %r9
.Lsafe_start:
        cmpl    $0, (%rbp)
        jne     .Lsafe_interrupted
        syscall
.Lsafe_end:
        .cfi_remember_state
        pop     %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbp
        ret
        .cfi_restore_state
.Lsafe_interrupted:
        mov     $-512, %rax
        pop     %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbp
        ret
        .cfi_endproc
        .size   safe_syscall_base, . - safe_syscall_base

// The range whose pc means "not begun yet" (start up to and including the
// syscall instruction) and the exit that reports the interruption.
        .section .data.rel.ro, "aw"
        .p2align 3
        .globl  safe_syscall_range
        .type   safe_syscall_range, @object
safe_syscall_range:
        .quad   .Lsafe_start, .Lsafe_end, .Lsafe_interrupted
        .size   safe_syscall_range, . - safe_syscall_range

        .section .note.GNU-stack, "", @progbits
