; expect: MM
; err_m.asm - multiple definitions and code over code
.DEVICE ZEV5602
AGAIN:  NOP
AGAIN:  NOP                     ; defined before at 0800H
        ORG     0800H
        INC     A               ; 0800H already holds a byte
        END
