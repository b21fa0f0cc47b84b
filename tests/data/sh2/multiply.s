! Multiplications and multiply-accumulate, without and with saturation.
	.text
	mov	#-3,r0
	mov	#7,r1
	mul.l	r0,r1
	sts	macl,r2		! -21
	muls.w	r0,r1
	sts	macl,r3		! -21
	mulu.w	r0,r1
	sts	macl,r4		! 0xFFFD * 7 = 0x6FFEB
	dmuls.l	r0,r1
	sts	mach,r5		! 0xFFFFFFFF
	sts	macl,r6		! -21
	dmulu.l	r0,r1
	sts	mach,r7		! 6
	mova	table,r0
	mov	r0,r8
	mov	r0,r9
	clrmac
	mac.w	@r8+,@r9+	! 0x4000 * 0x4000
	mac.w	@r8+,@r9+	! + 0x7FFF * 0x7FFF
	sts	macl,r10	! 0x10000000 + 0x3FFF0001 = 0x4FFF0001
	mova	table,r0
	mov	r0,r8
	mov	r0,r9
	clrmac
	stc	sr,r12		! S on: SH-2 has no SETS
	mov	#2,r13
	or	r13,r12
	ldc	r12,sr
	mac.w	@r8+,@r9+
	mac.w	@r8+,@r9+
	mac.w	@r8+,@r9+	! + 0x7FFF * 0x7FFF: saturates
	sts	macl,r11	! 0x7FFFFFFF
	sts	mach,r12	! 1: overflow seen
	stc	sr,r8		! S off
	mov	#-3,r9
	and	r9,r8
	ldc	r8,sr
	mova	ltable,r0
	mov	r0,r8
	mov	r0,r9
	clrmac
	mac.l	@r8+,@r9+	! 0x40000000 squared = 0x10000000_00000000
	sts	mach,r13	! 0x10000000
	mova	ltable,r0
	mov	r0,r8
	mov	r0,r9
	clrmac
	stc	sr,r14
	mov	#2,r1
	or	r1,r14
	ldc	r14,sr
	mac.l	@r8+,@r9+	! saturates at 48 bits
	sts	mach,r14	! 0x00007FFF
	sts	macl,r1		! 0xFFFFFFFF
	sleep
	.align 2
table:	.word	0x4000, 0x7FFF, 0x7FFF
	.align 2
ltable:	.long	0x40000000
