/* A .COM program: one flat image loaded at 0100h in the PSP's segment. The
   uninitialised data (cleared at start-up), the buffers that need no
   clearing and the stack (__stack_size bytes, given at the link) follow the
   image and are not in the file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.startup)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  __image_end = .;
  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  }
  /* Buffers that are always written before they are read: the start-up
     code does not clear them. */
  .noinit (NOLOAD) : { *(.noinit .noinit.*) }
  . = ALIGN(16);
  . += __stack_size;
  __stack_top = .;
  __program_paragraphs = (__stack_top + 15) / 16;

  ASSERT(__stack_top <= 0xFFFE, "the program does not fit its 64 KiB segment")

  /DISCARD/ : { *(.comment) *(.note*) }
}
