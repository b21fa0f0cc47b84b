! A small firmware for the loader tests: vectors and code at 0, initial data copied from
! flash to RAM, a .bss and a stack that take no room in the file.
        .section .vectors, "ax"
        .long   _start
        .long   _stack_top
        .fill   62, 4, 0

        .text
        .global _start
_start:
        mov.l   data_lma, r1
        mov.l   data_vma, r2
        mov.l   data_end, r3
copy:   mov.l   @r1+, r0
        mov.l   r0, @r2
        add     #4, r2
        cmp/hs  r3, r2
        bf      copy
        mov.l   bss_start, r2
        mov.l   bss_end, r3
        mov     #0, r0
clear:  mov.l   r0, @r2
        add     #4, r2
        cmp/hs  r3, r2
        bf      clear
        mov.l   counter, r2
loop:   mov.l   @r2, r0
        add     #1, r0
        bra     loop
        mov.l   r0, @r2
        .align  2
data_lma:  .long   _data_lma
data_vma:  .long   _data_start
data_end:  .long   _data_end
bss_start: .long   _bss_start
bss_end:   .long   _bss_end
counter:   .long   _counter
message:   .ascii  "Tolvane loader test firmware 1.0"
        .fill   160, 1, 0x5A

        .section .rodata
table:  .long   0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210
        .byte   1, 2, 3, 4, 5, 6, 7

        .data
_counter:  .long   0x11111111
greeting:  .ascii  "data copied to RAM"
        .align  2

        .bss
buffer: .space  256

        .section .stack, "aw", @nobits
        .space  512
