; expect: No Errors
; pseudo.asm - the pseudo-operations
.DEVICE ZEV5602
PORT    EQU     PORTGD          ; EQU: a name for a value
MASK    EQU     1 SHL 3
        ORG     0900H           ; ORG: continue at 0900H
TABLE:  DB      1,2,3,4,5       ; DB: one byte per operand
        DB      "OK",0DH,0AH    ; a string gives one byte per character
        DB      -1,,MASK        ; -128..255; an empty operand is 0
        DW      1234H,TABLE     ; DW: low byte first
        DB      'A'+1           ; a string in an expression is a value
        SBIT    3,PORT
        END     0800H           ; END: the operand only moves the listed address
        NOP                     ; never read
