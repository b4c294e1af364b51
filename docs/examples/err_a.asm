; expect: a
; err_a.asm - two values without an operator between them
.DEVICE ZEV5602
        DW      1 2
        END
