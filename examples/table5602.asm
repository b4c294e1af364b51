; table5602.asm - looks a key up in a data-memory table and dispatches
; through an indexed jump on a ZEV5602 (the only device with IFEQ A,[#d,X]
; and JMP [#d,X])
.DEVICE ZEV5602

KEY     EQU     30H             ; value to look for
KEYS    EQU     40H             ; table of NKEYS keys in data memory
NKEYS   EQU     4
JTAB    EQU     50H             ; displacement of the jump table

START:  LD      SP,#6FH         ; stack below the registers
        LD      KEYS+0,#'A'     ; fill the key table
        LD      KEYS+1,#'B'
        LD      KEYS+2,#'C'
        LD      KEYS+3,#'D'
MAIN:   LD      A,PORTGP        ; the key arrives on port G
        ST      A,KEY
        LD      X,#0            ; X indexes the table
SCAN:   LD      A,KEY
        IFEQ    A,[#KEYS,X]     ; indexed compare
        JP      FOUND
        INC     X
        IFLT    X,#NKEYS
        JP      SCAN
        JP      MAIN            ; not in the table: wait for the next key
FOUND:  JMP     [#JTAB,X]       ; indexed jump, entry X of the jump table

        END
