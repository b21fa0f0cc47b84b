ENTRY(_start)
MEMORY {
  rom (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  ram (rwx) : ORIGIN = 0xFFFFE800, LENGTH = 6K
}
SECTIONS {
  .vectors : { KEEP(*(.vectors)) } > rom
  .text    : { *(.text) } > rom
  .rodata  : { *(.rodata) . = ALIGN(4); } > rom
  _data_lma = LOADADDR(.data);
  .data    : { _data_start = .; *(.data) . = ALIGN(4); _data_end = .; } > ram AT > rom
  .bss     : { _bss_start = .; *(.bss) . = ALIGN(4); _bss_end = .; } > ram
  .stack   : { *(.stack) _stack_top = .; } > ram
}
