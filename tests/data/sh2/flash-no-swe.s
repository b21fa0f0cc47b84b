! A byte written to the flash with SWE clear.
	.include "chip.inc"
	.text
	setup
	mov.b r0,@r10
	sleep
