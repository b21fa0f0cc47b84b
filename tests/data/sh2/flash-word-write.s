! A word written to the flash.
	.include "chip.inc"
	.text
	setup
	flm 0x40
	delay 2
	mov.w r0,@r10
	sleep
