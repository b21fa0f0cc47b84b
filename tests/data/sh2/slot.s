! A branch in a delay slot.
	.text
	bra	1f
	bra	1f
1:	sleep
