; expect: LLLL
; err_l.asm - illegal labels
.DEVICE ZEV5602
X:      NOP                     ; X is a register
HIGH    NOP                     ; HIGH is an operator
1ST:    NOP                     ; a label starts with a letter
        EQU     5               ; EQU needs a label
        END
