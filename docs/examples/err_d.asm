; expect: DD
; err_d.asm - digits that do not belong to the number's base
.DEVICE ZEV5602
        LD      A,#0x1F         ; write 1FH
        LD      A,#12B          ; B is the binary suffix: 12B has the digit 2
        END
