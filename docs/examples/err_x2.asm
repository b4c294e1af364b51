; expect: fatal ZEVx Device Selection Error
; err_x2.asm - a second dotted device statement
.DEVICE ZEV5602
        NOP
.DEVICE ZEV5501
        END
