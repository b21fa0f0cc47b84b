! Looks at SCI1 only after 1 ms: sends SSR as it finds it, then RDR.
	.include "chip.inc"
	.text
	setup
	delay	1000
	mov.b	@(4,r14),r0
	mov	r0,r8
	mov.b	@(5,r14),r0
	mov	r0,r9
	mov	r8,r0
	send
	mov	r9,r0
	send
	sleep
