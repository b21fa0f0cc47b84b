! Arithmetic and comparisons; each result lands in its own register.
	.text
	mov	#100,r0
	mov	#-3,r1
	add	r1,r0		! r0 = 97
	clrt
	mov	#-1,r2
	mov	#1,r3
	addc	r3,r2		! r2 = 0, T = 1
	movt	r4		! r4 = 1
	mov.l	big,r5
	mov	#1,r6
	addv	r6,r5		! overflow: r5 = 0x80000000, T = 1
	movt	r7		! r7 = 1
	mov	#5,r8
	mov	#7,r9
	clrt
	subc	r9,r8		! r8 = -2, T = 1 (borrow)
	mov	#0,r10
	sett
	negc	r10,r10		! r10 = -1, T = 1
	mov	#10,r11
	mov	#0,r12
loop:	dt	r11
	bf/s	loop
	add	#3,r12		! slot: r12 = 30 after 10 rounds
	mov	#-5,r13
	cmp/pz	r13
	movt	r14		! r14 = 0
	cmp/gt	r0,r13		! -5 > 97 signed: no
	rotcl	r14		! r14 = 0
	cmp/hi	r0,r13		! 0xFFFFFFFB > 97 unsigned: yes
	rotcl	r14		! r14 = 1
	cmp/str	r0,r13		! no byte equal
	rotcl	r14		! r14 = 2
	mov	#97,r1
	cmp/eq	r1,r0
	rotcl	r14		! r14 = 5
	neg	r1,r1		! r1 = -97
	sleep
	.align 2
big:	.long	0x7FFFFFFF
