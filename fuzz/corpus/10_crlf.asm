.DEVICE ZEV5602
	LD A,#1 ; comment
	DB "a;b	"
	END
