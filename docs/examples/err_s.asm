; expect: SSSS
; err_s.asm - operand forms that the instruction does not have
.DEVICE ZEV5602
        ST      A,#5            ; no immediate store
        LD      A,R0            ; only A and X are operands
        RLC     X
        SBIT    2,A             ; only IFBIT takes A
        END
