; expect: TTT
; err_t.asm - text left over after the operands
.DEVICE ZEV5602
        NOP     A               ; NOP has no operand
        LD      A,#5 X          ; X after a complete operand
        INC     A,X             ; INC has one operand
        END
