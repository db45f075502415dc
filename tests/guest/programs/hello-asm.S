/* Hello in assembly: write (4) through TRAP #0, then main returns 0. */
	.text
	.globl	main
	.type	main, @function
main:
	lea	-8(%sp), %sp
	movem.l	%d2-%d3, (%sp)		/* D2 and D3 are callee-saved */
	moveq	#4, %d0			/* write */
	moveq	#1, %d1			/* standard output */
	move.l	#message, %d2
	moveq	#message_end - message, %d3
	trap	#0
	movem.l	(%sp), %d2-%d3
	lea	8(%sp), %sp
	moveq	#0, %d0
	rts
	.size	main, . - main

	.section .rodata
message:
	.ascii	"Hello from guest assembly\n"
message_end:
	.section .note.GNU-stack,"",@progbits
