! A known number of cycles: 4 x (DT 1 + BF taken 3) - 2 for the last BF + MOV 1.
	.text
	mov	#4,r0
1:	dt	r0
	bf	1b
	sleep
