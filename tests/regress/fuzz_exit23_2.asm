.DEVICE ZEV5602
	OR X	.D9ÿ0H	LD Yùÿ,[#Üÿ,A[X]
	0H
	LD 9ÿ0H
	LD Xÿùÿ,[#Üÿ,A,[X]H
	LD A€[XM
	0H
	LD Xÿùÿ,Q#3==	LT ABPSEL,#5
	H	LDX]H
	LD A€[X]
	0H
	LD Xÿùd#H
	LD 7ÿÜ:d20H
	LHH
	FD XÿÜÿ,[#3==	LD ABPSEL
	LDA
	LT A,20H
	LD [#3===LD A,BPS,X]
	LD 10H,#5
	LD 10EV5602
	D A,[X]
	0H
	LD 7ÿÜH,20H
	LD XÿÜÿ,[#3=======K===========<=======,]
	S