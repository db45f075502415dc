/* run_loop: ten passes; pass i adds i to D0 and, in a subroutine, to D2, and
   4 to A0 (from 0x1000). loop_mark is the compare at the end of a pass
   (6 bytes). Returns D0 - D2 + A0 - 0x1028 + 15: 15, or 42 when the
   debugger added 27 to A0. */
	.text
	.globl	run_loop
	.type	run_loop, @function
run_loop:
	move.l	%d2, -(%sp)
	moveq	#0, %d0
	moveq	#0, %d1
	moveq	#0, %d2
	move.l	#0x1000, %a0
1:	addq.l	#1, %d1
	add.l	%d1, %d0
	addq.l	#4, %a0
	bsr.w	add_to_d2
	.globl	loop_mark
loop_mark:
	cmp.l	#10, %d1
	bne.s	1b
	sub.l	%d2, %d0
	add.l	%a0, %d0
	sub.l	#0x1028 - 15, %d0
	move.l	(%sp)+, %d2
	rts
	.size	run_loop, . - run_loop
add_to_d2:
	add.l	%d1, %d2
	rts
	.section .note.GNU-stack,"",@progbits
