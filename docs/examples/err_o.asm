; expect: O
; bytes: 00 00 00 1C
; err_o.asm - an unknown mnemonic takes three zero bytes
.DEVICE ZEV5602
        MOV     A,#1
        NOP                     ; at 0803H
        END
