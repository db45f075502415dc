/* long zg_syscall(long number, long a1, long a2, long a3, long a4, long a5, long a6)
   m68k Linux convention: number in D0, arguments in D1-D5 and A0, TRAP #0,
   result in D0.  D2-D5 are callee-saved, so they are kept on the stack. */
	.text
	.globl	zg_syscall
	.type	zg_syscall, @function
zg_syscall:
	lea	-16(%sp), %sp
	movem.l	%d2-%d5, (%sp)
	move.l	20(%sp), %d0
	move.l	24(%sp), %d1
	move.l	28(%sp), %d2
	move.l	32(%sp), %d3
	move.l	36(%sp), %d4
	move.l	40(%sp), %d5
	move.l	44(%sp), %a0
	trap	#0
	movem.l	(%sp), %d2-%d5
	lea	16(%sp), %sp
	rts
	.size	zg_syscall, . - zg_syscall
	.section .note.GNU-stack,"",@progbits
