/* The .COM layout: one segment, loaded at offset 0x100 after the PSP,
   entered at its first byte; flat binary out. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : { *(.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __bss_start = .;
    .bss : { *(.bss .bss.*) *(COMMON) }
    _end = .;
    .init_array : { *(.init_array*) *(.ctors*) }
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(SIZEOF(.init_array) == 0, "nothing may run before main: no global constructors")
