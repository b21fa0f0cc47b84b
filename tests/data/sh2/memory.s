! Loads and stores in every addressing mode, against memory at 0x1000.
	.text
	mov.w	base,r1		! 0x1000
	mov.l	word,r0		! 0x89ABCDEF
	mov.l	r0,@r1		! 0x1000: 89 AB CD EF
	mov.b	@r1,r2		! 0xFFFFFF89
	mov.w	@r1,r3		! 0xFFFF89AB
	mov	r1,r4
	add	#8,r4
	mov.w	r0,@-r4		! 0x1006: CD EF, r4 = 0x1006
	mov.b	r0,@-r4		! 0x1005: EF, r4 = 0x1005
	mov	r1,r5
	mov.l	@r5+,r6		! r6 = 0x89ABCDEF, r5 = 0x1004
	mov.b	@r5+,r7		! byte at 0x1004 (00), r5 = 0x1005
	mov	#12,r0
	mov.l	r6,@(r0,r1)	! 0x100C: 89 AB CD EF
	mov.b	@(r0,r1),r8	! 0xFFFFFF89
	mov.l	r6,@(16,r1)	! 0x1010
	mov.l	@(16,r1),r9
	mov	#0x55,r0
	mov.b	r0,@(3,r1)	! 0x1003: 55
	mov.w	@(2,r1),r0	! r0 = 0xFFFFCD55
	mov	r0,r10
	ldc	r1,gbr
	mov	#0x7F,r0
	mov.b	r0,@(0x20,gbr)	! 0x1020: 7F
	mov.l	@(0,gbr),r0	! r0 = 0x89ABCD55
	mov	r0,r11
	mov	#0x20,r0
	or.b	#0x80,@(r0,gbr)	! 0x1020: FF
	and.b	#0x0F,@(r0,gbr)	! 0x1020: 0F
	xor.b	#0xF1,@(r0,gbr)	! 0x1020: FE
	tst.b	#0x01,@(r0,gbr)	! T = 1
	movt	r12
	mov	r1,r13
	add	#0x21,r13
	tas.b	@r13		! 0x1021 was 0: T = 1, now 0x80
	movt	r14
	add	r14,r12		! r12 = 2
	stc	gbr,r14		! r14 = 0x1000
	sleep
	.align 2
word:	.long	0x89ABCDEF
base:	.word	0x1000
