! Delayed branches and their slots, subroutines, conditional branches.
	.text
	mov	#0,r0
	bra	over
	mov	#1,r1		! slot runs: r1 = 1
	mov	#99,r0		! skipped
over:	bsr	sub
	mov	#2,r2		! slot runs before sub
	add	#10,r0		! after return: r0 = 10 + 5
	mov	#0,r3
	cmp/eq	#15,r0
	bt	yes
	mov	#77,r3		! skipped
yes:	add	#1,r3		! r3 = 1
	cmp/eq	#0,r0
	bf	no
	mov	#77,r3		! skipped
no:	mova	target,r0
	jsr	@r0
	mov	#4,r4		! slot
	mov.w	offset,r5	! BRAF lands at its own address + 4 + r5
	braf	r5
here:	mov	#6,r6		! slot
	mov	#77,r6		! skipped
far:	mov	#1,r7
	cmp/pl	r7
	bt/s	done
	add	#1,r7		! slot: r7 = 2
	mov	#77,r7
done:	sleep
sub:	rts
	mov	#5,r0		! slot: r0 = 5
offset:	.word	far - here - 2
	.align 2
target:	rts
	mov	#3,r8		! slot
