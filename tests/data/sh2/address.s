! A longword read at an odd address.
	.text
	mov	#1,r1
	mov.l	@r1,r0
	sleep
