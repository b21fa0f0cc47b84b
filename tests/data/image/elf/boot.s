! A boot program stand-in: code and a table in the SH7144's RAM.
        .text
        .global _start
_start:
        mov     #0x55, r0
loop:   bra     loop
        nop
        .align  2
        .ascii  "Tolvane boot program stand-in"
        .align  2
        .fill   64, 1, 0xA5
        .bss
        .space  64
