; expect: *
; err_star.asm - a source without END
.DEVICE ZEV5602
        NOP
