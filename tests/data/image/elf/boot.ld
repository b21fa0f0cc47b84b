ENTRY(_start)
SECTIONS {
  . = BOOT_BASE;
  .text : { *(.text) }
  .bss  : { *(.bss) }
}
