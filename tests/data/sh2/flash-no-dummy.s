! A verify read without its dummy write.
	.include "chip.inc"
	.text
	setup
	flm 0x40
	delay 2
	flm 0x44
	delay 5
	mov.l @r10,r1
	sleep
