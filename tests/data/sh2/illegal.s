! An undefined instruction stops the run with its PC and code.
	.text
	mov	#1,r0
	.word	0xFFFD
	sleep
