! Tolvane's reference boot program for the SH7144, run from on-chip RAM at
! 0xFFFFE800 after the chip's boot mode has taken it in and erased the flash.
!
!   1. SCI1 from the boot mode's 19200 bit/s to 115200: BRR = (BRR + 1) / 6 - 1,
!      refused (the program sleeps, silent) when that is more than 2 % off.
!   2. 0xAB from the host is answered 0xCD.
!   3. Packets of 133 bytes: address (3 bytes, high first), 128 data bytes and a
!      16-bit checksum that makes the 16-bit sum of the packet 0. Each is
!      programmed into its 128-byte unit and verified, then answered 0xAA, or
!      0xFF when the packet is bad or the unit cannot be programmed.
!
! Programming follows the procedure of this flash generation: SWE; per try the
! latch filled with the reprogram data by byte writes, PSU 50 us, P for 30 us in
! the first 6 tries and 200 us after, P off 5 us, PSU off 5 us, PV 4 us, then for
! each longword a dummy write of 0xFFFFFFFF, 2 us, the read; reprogram data =
! wanted | ~read; in the first 6 tries an additional-programming pulse of 10 us
! over the bits that read 0; at most 1000 tries; SWE off and 100 us.
!
! Waits run on CMT0 at P/8. P is taken from the boot mode's BRR:
! P = 19200 * 32 * (BRR + 1), so P/8 ticks per us = 0.0768 * (BRR + 1).
!
! Registers kept throughout: r14 SCI1, r13 CMT, r12 FLMCR1, r11 BRR + 1 at 19200.

	.text
	.global	_start
_start:
	mov.l	sci1,r14
	mov.l	cmt,r13
	mov.l	flmcr1,r12

	! The boot mode's rate, and the new one.
	mov.b	@(1,r14),r0
	extu.b	r0,r11
	add	#1,r11		! r11 = BRR + 1
	mov	r11,r1
	add	#3,r1		! rounded
	mov	#0,r2		! r2 = (BRR + 1 + 3) / 6
	mov	#6,r3
1:	cmp/hs	r3,r1
	bf	2f
	sub	r3,r1
	bra	1b
	add	#1,r2
2:	tst	r2,r2
	bt	refuse
	mov	r2,r4
	shll	r4		! 2q
	mov	r4,r5
	shll	r5		! 4q
	add	r5,r4		! r4 = 6q
	mov	r11,r5
	sub	r4,r5		! (BRR + 1) - 6q
	cmp/pz	r5
	bt	3f
	neg	r5,r5
3:	mov	#50,r6
	mul.l	r6,r5
	sts	macl,r5		! 50 * |difference|
	cmp/hi	r4,r5		! over 2 % of 6q: refused
	bt	refuse
	add	#-1,r2		! the new BRR
	bra	4f
	nop
refuse:	sleep			! waits for ever: a chip the host finds silent
	bra	refuse
	nop

	! The boot mode's last answer leaves first.
4:	mov.b	@(4,r14),r0
	tst	#0x04,r0	! TEND
	bt	4b
	mov	#0,r0
	mov.b	r0,@(2,r14)	! SCR: transmitter and receiver off
	mov.b	r0,@(0,r14)	! SMR: asynchronous, 8N1, P/1
	mov	r2,r0
	mov.b	r0,@(1,r14)	! BRR
	bsr	wait
	mov	#10,r0		! a bit time at the new rate, and more
	mov	#0x30,r0
	mov.b	r0,@(2,r14)	! SCR: TE, RE
	mov.b	@(4,r14),r0
	and	#0x84,r0	! clear RDRF and the error flags, keep TDRE
	mov.b	r0,@(4,r14)

	! 0xAB is answered 0xCD.
ready:	bsr	getc
	nop
	exts.b	r0,r0
	cmp/eq	#-85,r0		! 0xAB
	bf	ready
	bsr	putc
	mov	#-51,r0		! 0xCD

packet:	mov.l	bufp,r7
	mov	#127,r8
	add	#6,r8		! 133
5:	bsr	getc
	nop
	mov.b	r0,@r7
	dt	r8
	bf/s	5b
	add	#1,r7

	! Checksum: the 16-bit sum of the packet is 0.
	mov.l	bufp,r7
	mov	#0,r5
	mov	#127,r8
	add	#4,r8		! 131
6:	mov.b	@r7+,r0
	extu.b	r0,r0
	dt	r8
	bf/s	6b
	add	r0,r5
	mov.b	@r7+,r0
	extu.b	r0,r0
	shll8	r0
	add	r0,r5
	mov.b	@r7+,r0
	extu.b	r0,r0
	add	r0,r5
	extu.w	r5,r5
	tst	r5,r5
	bf	bad

	! Address: on a unit boundary, inside the flash.
	mov.l	bufp,r7
	mov.b	@r7+,r0
	extu.b	r0,r10
	shll8	r10
	mov.b	@r7+,r0
	extu.b	r0,r0
	or	r0,r10
	shll8	r10
	mov.b	@r7+,r0
	extu.b	r0,r0
	or	r0,r10		! r10 = address; r7 = the data
	mov	r10,r0
	tst	#0x7F,r0
	bf	bad
	mov.l	flashsize,r1
	cmp/hs	r1,r10
	bt	bad

	! The wanted data, aligned, and the first reprogram data (all of it).
	mov.l	wantp,r6
	mov.l	rep,r5
	mov	#32,r8
7:	mov.b	@r7+,r0
	shll8	r0
	mov.b	@r7+,r1
	extu.b	r1,r1
	or	r1,r0
	shll8	r0
	mov.b	@r7+,r1
	extu.b	r1,r1
	or	r1,r0
	shll8	r0
	mov.b	@r7+,r1
	extu.b	r1,r1
	or	r1,r0
	mov.l	r0,@r6
	add	#4,r6
	mov.l	r0,@r5
	dt	r8
	bf/s	7b
	add	#8,r5

	mov	#0x40,r0
	mov.b	r0,@r12		! SWE
	bsr	wait
	mov	#1,r0
	mov	#0,r9		! r9 = tries

try:	add	#1,r9
	mov.l	rep,r7
	bsr	latch
	mov	r10,r6
	mov	#30,r3		! the pulse: 30 us in the first 6 tries, 200 after
	mov	#6,r1
	cmp/hi	r1,r9
	bf	8f
	mov	#100,r3
	shll	r3		! 200
8:	bsr	pulse
	nop

	mov	#0x44,r0
	mov.b	r0,@r12		! PV
	bsr	wait
	mov	#4,r0
	mov	#1,r4		! r4: all verified
	mov	r10,r6
	mov.l	wantp,r7
	mov.l	rep,r5
	mov	#32,r8
9:	mov	#-1,r0
	mov.l	r0,@r6		! dummy write
	bsr	wait
	mov	#2,r0
	mov.l	@r6,r1		! read
	mov.l	@r7+,r2		! wanted
	mov	r1,r3
	not	r3,r3
	tst	r2,r3		! a 0 where 1 is wanted cannot be mended
	bf	fatal
	or	r2,r3		! reprogram data: wanted | ~read
	mov.l	r3,@r5
	mov	r1,r0
	or	r2,r0		! additional-programming data: the bits that read 0
	mov.l	r0,@(4,r5)
	mov	r3,r0
	cmp/eq	#-1,r0
	bt	10f
	mov	#0,r4
10:	add	#8,r5
	dt	r8
	bf/s	9b
	add	#4,r6
	mov	#0x40,r0
	mov.b	r0,@r12		! PV off
	bsr	wait
	mov	#2,r0

	mov	#6,r1		! additional programming in the first 6 tries
	cmp/hi	r1,r9
	bt	11f
	mov.l	rep,r7
	add	#4,r7
	bsr	latch
	mov	r10,r6
	bsr	pulse
	mov	#10,r3

11:	tst	r4,r4
	bf	good
	mov	#125,r1
	shll2	r1
	shll	r1		! 1000
	cmp/hs	r1,r9
	bt	failed
	bra	try
	nop

fatal:	mov	#0x40,r0
	mov.b	r0,@r12		! PV off
	bsr	wait
	mov	#2,r0
failed:	mov	#0,r0
	mov.b	r0,@r12		! SWE off
	bsr	wait
	mov	#100,r0
bad:	bsr	putc
	mov	#-1,r0		! 0xFF
	bra	packet
	nop

good:	mov	#0,r0
	mov.b	r0,@r12		! SWE off
	bsr	wait
	mov	#100,r0
	bsr	putc
	mov	#-86,r0		! 0xAA
	bra	packet
	nop

! Fills the write latch of the unit at r6 from 32 longwords at r7, 8 bytes apart.
! Uses r0, r1, r6, r7, r8.
latch:	mov	#32,r8
12:	mov.l	@r7,r1
	add	#8,r7
	mov	r1,r0
	shlr16	r0
	shlr8	r0
	mov.b	r0,@r6
	mov	r1,r0
	shlr16	r0
	mov.b	r0,@(1,r6)
	mov	r1,r0
	shlr8	r0
	mov.b	r0,@(2,r6)
	mov	r1,r0
	mov.b	r0,@(3,r6)
	dt	r8
	bf/s	12b
	add	#4,r6
	rts
	nop

! One programming pulse of r3 us: PSU 50 us, P, P off 5 us, PSU off 5 us.
! Uses r0, r1, r2, r3; PR is kept in r6.
pulse:	sts	pr,r6
	mov	#0x50,r0
	mov.b	r0,@r12		! PSU
	bsr	wait
	mov	#50,r0
	mul.l	r3,r11		! the pulse's ticks, counted before P so that it runs true
	sts	macl,r1
	mov.w	k,r2
	mul.l	r2,r1
	sts	macl,r1
	mov.l	round,r2
	add	r2,r1
	shlr16	r1
	mov	r1,r3
	mov	#0x51,r0
	mov.b	r0,@r12		! P
	bsr	waitt
	mov	r3,r1
	mov	#0x50,r0
	mov.b	r0,@r12		! P off
	bsr	wait
	mov	#5,r0
	mov	#0x40,r0
	mov.b	r0,@r12		! PSU off
	bsr	wait
	mov	#5,r0
	lds	r6,pr
	rts
	nop

! Waits r0 us on CMT0 (P/8). Uses r0, r1, r2.
wait:	mul.l	r0,r11
	sts	macl,r1
	mov.w	k,r2
	mul.l	r2,r1
	sts	macl,r1
	mov.l	round,r2
	add	r2,r1
	shlr16	r1		! ticks = ceil(us * (BRR + 1) * 0.0768)
! Waits r1 ticks of P/8. Uses r0.
waitt:	mov	#0,r0
	mov.w	r0,@r13		! CMSTR: stopped
	mov.w	@(2,r13),r0
	mov	#0,r0
	mov.w	r0,@(2,r13)	! CMCSR0: CMF clear, P/8
	mov.w	r0,@(4,r13)	! CMCNT0
	mov	r1,r0
	mov.w	r0,@(6,r13)	! CMCOR0
	mov	#1,r0
	mov.w	r0,@r13		! CMSTR: STR0
13:	mov.w	@(2,r13),r0
	tst	#0x80,r0	! CMF
	bt	13b
	mov	#0,r0
	rts
	mov.w	r0,@r13

! Sends r0 once the transmit register is free. Uses r0, r1.
putc:	mov	r0,r1
14:	mov.b	@(4,r14),r0
	tst	#0x80,r0	! TDRE
	bt	14b
	mov	r1,r0
	mov.b	r0,@(3,r14)	! TDR
	mov.b	@(4,r14),r0
	and	#0x7F,r0	! TDRE cleared: the byte goes
	rts
	mov.b	r0,@(4,r14)

! Takes the next byte into r0 (0-255). A byte lost to an error is skipped.
! Uses r0, r1.
getc:	mov.b	@(4,r14),r0
	tst	#0x38,r0	! ORER, FER, PER
	bf	15f
	tst	#0x40,r0	! RDRF
	bt	getc
	mov.b	@(5,r14),r0	! RDR
	extu.b	r0,r1
	mov.b	@(4,r14),r0
	and	#0xBF,r0	! RDRF cleared
	mov.b	r0,@(4,r14)
	rts
	mov	r1,r0
15:	and	#0xC7,r0	! the error flags cleared
	bra	getc
	mov.b	r0,@(4,r14)

	.align	2
sci1:	.long	0xFFFF81B0
cmt:	.long	0xFFFF83D0
flmcr1:	.long	0xFFFF8580
flashsize: .long 0x40000
round:	.long	0xFFFF
bufp:	.long	buffer
wantp:	.long	want
rep:	.long	reprogram
k:	.word	5034		! 0.0768 * 65536, rounded up

! RAM after the program, not sent: the packet, the wanted data, and the reprogram
! and additional-programming data interleaved by longword.
	.section .bss
	.align	2
buffer:	.space	136
want:	.space	128
reprogram: .space 256
