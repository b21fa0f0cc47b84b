! TRAPA through a vector table, back with RTE; control registers on the stack.
	.text
	mov.l	stack,r15
	mov.l	vbase,r0	! VBR so that vector 33 is the table's first entry
	ldc	r0,vbr
	mov	#0,r1
	trapa	#33
	add	#1,r1		! after the return: r1 = 11
	stc	sr,r2
	stc.l	gbr,@-r15
	mov.l	stack,r3
	sub	r15,r3		! r3 = 4
	ldc.l	@r15+,gbr
	sts.l	pr,@-r15
	lds.l	@r15+,pr
	sleep
handler:
	add	#10,r1
	rte
	nop
	.align 2
stack:	.long	0xFFFFF000
vbase:	.long	vectors - 33*4
vectors: .long	handler
