! Erase set up.
	.include "chip.inc"
	.text
	setup
	flm 0x40
	delay 2
	flm 0x60
	sleep
