! 32/16 unsigned division with DIV0U and DIV1, and a signed division with DIV0S.
	.text
	mov.l	dividend,r0	! 1000000
	mov.l	divisor,r1	! 3000
	shll16	r1
	div0u
	.rept	16
	div1	r1,r0
	.endr
	rotcl	r0
	extu.w	r0,r2		! r2 = 333
	mov	#-100,r4	! signed 32/16: -100 / 7
	mov	#7,r5
	shll16	r5
	exts.w	r4,r4
	xor	r3,r3
	mov	r4,r6
	rotcl	r6
	subc	r3,r4		! a negative dividend is taken one down
	div0s	r5,r4
	.rept	16
	div1	r5,r4
	.endr
	exts.w	r4,r4
	rotcl	r4
	addc	r3,r4		! negative quotients are taken one up
	exts.w	r4,r7		! r7 = -14
	sleep
	.align 2
dividend: .long	1000000
divisor:  .long	3000
