/* setjmp and longjmp for ColdFire.  Saves the callee-saved registers
   D2-D7/A2-A6, the stack pointer, the return address and, with an FPU,
   FP2-FP7 (which newlib's m68k version keeps only with 680x0 FMOVEM.X).
   Layout (bytes): 0 D2-D7, 24 A2-A6, 44 SP, 48 PC, 52 FP2-FP7 (doubles). */
	.text
	.globl	setjmp
	.type	setjmp, @function
setjmp:
	move.l	4(%sp), %a0
	movem.l	%d2-%d7/%a2-%a6, (%a0)
	move.l	%sp, 44(%a0)
	move.l	(%sp), %a1
	move.l	%a1, 48(%a0)
#ifdef __mcffpu__
	fmovem.d %fp2-%fp7, 52(%a0)
#endif
	clr.l	%d0
	rts
	.size	setjmp, . - setjmp

	.globl	longjmp
	.type	longjmp, @function
longjmp:
	move.l	4(%sp), %a0
	move.l	8(%sp), %d0
	bne.s	1f
	moveq	#1, %d0
1:
#ifdef __mcffpu__
	fmovem.d 52(%a0), %fp2-%fp7
#endif
	movem.l	(%a0), %d2-%d7/%a2-%a6
	move.l	44(%a0), %sp
	move.l	48(%a0), %a1
	move.l	%a1, (%sp)
	rts
	.size	longjmp, . - longjmp
	.section .note.GNU-stack,"",@progbits
