! P set with no PSU before it.
	.include "chip.inc"
	.text
	setup
	flm 0x40
	delay 2
	mov.b r0,@r10
	flm 0x41
	sleep
