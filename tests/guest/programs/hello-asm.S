/* Hello in assembly: write (4) and exit_group (247) through TRAP #0. */
	.text
	.globl	main
	.type	main, @function
main:
	moveq	#4, %d0			/* write */
	moveq	#1, %d1			/* standard output */
	move.l	%d2, -(%sp)
	move.l	#message, %d2
	moveq	#message_end - message, %d3
	move.l	%d3, -(%sp)
	trap	#0
	move.l	(%sp)+, %d3
	move.l	(%sp)+, %d2
	move.l	#247, %d0		/* exit_group */
	moveq	#0, %d1
	trap	#0
	rts
	.size	main, . - main

	.section .rodata
message:
	.ascii	"Hello from guest assembly\n"
message_end:
	.section .note.GNU-stack,"",@progbits
