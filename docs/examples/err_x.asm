; expect: fatal ZEVx Device Selection Error
; err_x.asm - an instruction before the device statement
        NOP
.DEVICE ZEV5602
        END
