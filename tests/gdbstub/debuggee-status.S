/* choose_status: returns 7 in D0. Its first instruction is two bytes long,
   so a single step from its entry lands at choose_status + 2. */
	.text
	.globl	choose_status
	.type	choose_status, @function
choose_status:
	moveq	#7, %d0
	rts
	.size	choose_status, . - choose_status
	.section .note.GNU-stack,"",@progbits
