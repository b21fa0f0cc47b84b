! Latch bytes in two units.
	.include "chip.inc"
	.text
	setup
	flm 0x40
	delay 2
	mov.b r0,@r10
	mov.b r0,@r11
	sleep
