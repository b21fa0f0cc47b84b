! Echoes each byte on SCI1; a byte lost to an error comes back as 0xEE.
	.include "chip.inc"
	.text
	setup
1:	mov.b	@(4,r14),r0
	tst	#0x38,r0
	bf	2f
	tst	#0x40,r0
	bt	1b
	mov.b	@(5,r14),r0
	mov	r0,r2
	mov.b	@(4,r14),r0
	and	#0xBF,r0
	mov.b	r0,@(4,r14)
	mov	r2,r0
	send
	bra	1b
	nop
2:	and	#0xC7,r0
	mov.b	r0,@(4,r14)
	mov	#-18,r0		! 0xEE
	send
	bra	1b
	nop
