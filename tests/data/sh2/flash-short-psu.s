! P set 10 us after PSU.
	.include "chip.inc"
	.text
	setup
	flm 0x40
	delay 2
	mov.b r0,@r10
	flm 0x50
	delay 10
	flm 0x51
	sleep
