! A first pulse of 100 us.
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
	delay 100
	flm 0x50
	sleep
