; expect: EEE
; err_e.asm - malformed expressions
.DEVICE ZEV5602
        DB      1,              ; a line must not end in a comma
        LD      A,#             ; no operand after the number sign
        DW      1 SHL 16        ; a shift count above 15
        END
