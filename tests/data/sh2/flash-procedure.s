! One programming try by the procedure: the byte at 0 becomes 0x00 once the pulses add up; r9 counts the tries.
	.include "chip.inc"
	.text
	setup
	mov #0,r9
	flm 0x40
	delay 2
2:	add #1,r9
	mov #0,r0
	mov.b r0,@r10
	flm 0x50
	delay 55
	flm 0x51
	delay 29
	flm 0x50
	delay 6
	flm 0x40
	delay 6
	flm 0x44
	delay 5
	mov #-1,r0
	mov.l r0,@r10
	delay 3
	mov.l @r10,r1
	flm 0x40
	delay 3
	shlr16 r1
	shlr8 r1
	tst r1,r1
	bf 2b
	flm 0
	delay 110
	mov.b @r10,r8
	sleep
