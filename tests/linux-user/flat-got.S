/* Data for the loader's table tests: a global offset table at the start of
   the data (a text address, a zero, a data address, the end of the bss, then
   the terminator), a word after it that must stay as it is, and a pointer
   table that relocation records name. */
	.section .text.start,"ax"
	.globl _start
_start:
	illegal
	.word 1
text_word:
	nop
	nop

	.section .data.got,"aw"
	.globl got
got:
	.long text_word
	.long 0
	.long data_word
	.long bss_end
	.long -1
	.globl after_got
after_got:
	.long text_word
	.globl pointers
pointers:
	.long text_word
	.long data_word
	.long bss_end
data_word:
	.long 0x12345678

	.bss
	.space 64
bss_end:
