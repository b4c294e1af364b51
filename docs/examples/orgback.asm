; expect: V
; orgback.asm - in the object file an ORG cannot go back below the
; start of the record being gathered, even inside program memory
.DEVICE ZEV5602
        ORG     0900H
        DB      1,2,3           ; the record being gathered starts at 0900H
        ORG     0850H           ; V, and the location counter moves all the same
        NOP
        END
