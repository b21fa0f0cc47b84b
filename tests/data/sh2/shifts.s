! Shifts, rotates, swaps and extensions.
	.text
	mov.l	val,r0		! 0x80000001
	mov	r0,r1
	shll	r1		! r1 = 2, T = 1
	movt	r14
	mov	r0,r2
	shar	r2		! r2 = 0xC0000000, T = 1
	mov	r0,r3
	rotr	r3		! r3 = 0xC0000000
	mov	r0,r4
	clrt
	rotcr	r4		! r4 = 0x40000000, T = 1
	rotcl	r14		! r14 = 3
	mov	r0,r5
	shll16	r5		! r5 = 0x00010000
	shll8	r5		! r5 = 0x01000000
	shlr2	r5		! r5 = 0x00400000
	mov.l	val2,r6		! 0x12345678
	swap.b	r6,r7		! r7 = 0x12347856
	swap.w	r6,r8		! r8 = 0x56781234
	mov	#-1,r9
	xtrct	r6,r9		! r9 = 0x5678FFFF
	mov	#-128,r10
	extu.b	r10,r10		! r10 = 0x80
	exts.b	r10,r11		! r11 = 0xFFFFFF80
	extu.w	r6,r12		! r12 = 0x5678
	not	r6,r13		! r13 = 0xEDCBA987
	sleep
	.align 2
val:	.long	0x80000001
val2:	.long	0x12345678
