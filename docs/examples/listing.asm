; expect: U
; listing.asm - a listing with all kinds of rows
.DEVICE ZEV5602
LIMIT   EQU     10H
START:  LD      A,#LIMIT
        IFGT    A,#LIMIT-1
        JP      START
        JMP     DONE            ; DONE is not defined
TEXT:   DB      "HELLO"
        END
