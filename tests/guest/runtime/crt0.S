/* Process entry: the kernel leaves argc at (SP), then argv, envp and the
   auxiliary vector above it.  The C start-up routine gets that address. */
	.text
	.globl	_start
	.type	_start, @function
_start:
	suba.l	%a6, %a6		/* outermost frame for backtraces */
	move.l	%sp, %a0
	move.l	%a0, -(%sp)
	jsr	__zorv_guest_start
	/* __zorv_guest_start does not return; trap if it ever does. */
	illegal
	.size	_start, . - _start
	.section .note.GNU-stack,"",@progbits
