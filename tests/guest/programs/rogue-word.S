/* A ColdFire object (its e_flags are those of the flavour) whose main
   branches over the words ROGUE_WORDS: only decoding the executable section
   for the program's CPU can tell whether they are valid instructions. */
	.text
	.globl	main
	.type	main, @function
main:
	moveq	#0, %d0
	bra.w	1f
	.short	ROGUE_WORDS
1:	rts
	.size	main, . - main
	.section .note.GNU-stack,"",@progbits
