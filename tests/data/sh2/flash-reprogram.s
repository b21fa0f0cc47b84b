! A unit programmed, then programmed again.
	.include "chip.inc"
	.text
	setup
	flm 0x40
	delay 2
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
	flm 0
	delay 110
	flm 0x40
	delay 2
	mov #0,r0
	mov.b r0,@r10
	flm 0x50
	delay 55
	flm 0x51
	sleep
