/* Layout of the bFLT fixtures: program addresses start at 0 with the text
   (the bFLT header is not part of them), the data follows the text directly,
   then the bss. */
ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : { *(.text.start) *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); }
  .data : { *(.data.got) *(.data .data.* .sdata .sdata.*) . = ALIGN(4); }
  .bss : { *(.bss .bss.* .sbss .sbss.* COMMON) . = ALIGN(4); }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
