// Byte copies between host buffers and guest memory that survive a host
// fault. A host SIGSEGV or SIGBUS whose pc lies in one of the ranges of
// guest_copy_fault_table resumes at that range's exit, which reports the
// failure to the caller (see guest_copy_fault_resume).

        .text

// size_t guest_copy_bytes(void *dest, const void *src, size_t n):
// 0, or the number of bytes left uncopied when a host fault stopped it.
        .globl  guest_copy_bytes
        .type   guest_copy_bytes, @function
        .p2align 4
guest_copy_bytes:
        mov     %rdx, %rcx
.Lcopy_start:
        rep movsb
.Lcopy_end:
        xor     %eax, %eax
        ret
.Lcopy_fault:
        mov     %rcx, %rax
        ret
        .size   guest_copy_bytes, . - guest_copy_bytes

// size_t guest_fill_bytes(void *dest, int value, size_t n): as above.
        .globl  guest_fill_bytes
        .type   guest_fill_bytes, @function
        .p2align 4
guest_fill_bytes:
        mov     %esi, %eax
        mov     %rdx, %rcx
.Lfill_start:
        rep stosb
.Lfill_end:
        xor     %eax, %eax
        ret
.Lfill_fault:
        mov     %rcx, %rax
        ret
        .size   guest_fill_bytes, . - guest_fill_bytes

// long guest_strnlen_bytes(const char *s, size_t max): the length of s up
// to max, or -1 when a host fault stopped the scan.
        .globl  guest_strnlen_bytes
        .type   guest_strnlen_bytes, @function
        .p2align 4
guest_strnlen_bytes:
        xor     %eax, %eax
.Lstrlen_start:
1:      cmp     %rsi, %rax
        jae     2f
        cmpb    $0, (%rdi,%rax)
        je      2f
        inc     %rax
        jmp     1b
.Lstrlen_end:
2:      ret
.Lstrlen_fault:
        mov     $-1, %rax
        ret
        .size   guest_strnlen_bytes, . - guest_strnlen_bytes

// Faulting range start, end (exclusive) and resume address, per routine.
        .section .data.rel.ro, "aw"
        .p2align 3
        .globl  guest_copy_fault_table
        .type   guest_copy_fault_table, @object
guest_copy_fault_table:
        .quad   .Lcopy_start, .Lcopy_end, .Lcopy_fault
        .quad   .Lfill_start, .Lfill_end, .Lfill_fault
        .quad   .Lstrlen_start, .Lstrlen_end, .Lstrlen_fault
        .size   guest_copy_fault_table, . - guest_copy_fault_table
        .globl  guest_copy_fault_entries
        .type   guest_copy_fault_entries, @object
guest_copy_fault_entries:
        .long   3
        .size   guest_copy_fault_entries, 4

        .section .note.GNU-stack, "", @progbits
