// Host atomics on guest memory for runtime helpers. The guest page may fault
// on the host (a shared file page past the file's end, a page another thread
// has just unmapped): a host SIGSEGV or SIGBUS whose pc lies between
// guest_atomic_code_start and guest_atomic_code_end is a fault of the guest
// access, which the host-fault handler turns into the guest's exception.

        .text

// uint32_t guest_atomic_fetch_or_byte(uint8_t *byte, uint32_t bits):
// ORs bits into *byte as one atomic operation and returns the old byte.
        .globl  guest_atomic_fetch_or_byte
        .type   guest_atomic_fetch_or_byte, @function
        .globl  guest_atomic_code_start
        .globl  guest_atomic_code_end
        .p2align 4
guest_atomic_fetch_or_byte:
guest_atomic_code_start:
        movzbl  (%rdi), %eax
1:      movl    %eax, %edx
        orl     %esi, %edx
        lock cmpxchgb %dl, (%rdi)
        jne     1b
guest_atomic_code_end:
        movzbl  %al, %eax
        ret
        .size   guest_atomic_fetch_or_byte, . - guest_atomic_fetch_or_byte

        .section .note.GNU-stack, "", @progbits
