! CMT0 at P/8 up to CMCOR0 = 100: CMF after 800 cycles.
	.text
	mov.l	cmt,r13
	mov	#100,r0
	mov.w	r0,@(6,r13)
	mov	#1,r0
	mov.w	r0,@r13
1:	mov.w	@(2,r13),r0
	tst	#0x80,r0
	bt	1b
	sleep
	.align	2
cmt:	.long	0xFFFF83D0
