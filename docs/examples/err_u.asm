; expect: U
; err_u.asm - a name that is defined nowhere
.DEVICE ZEV5602
        JMP     NOWHERE
        END
