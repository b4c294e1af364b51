; expect: SS
; bytes: 00 10 00 04
; indexed5501.asm - the indexed compare and the indexed jump need a ZEV5602
.device zev5501
        JMP     [#10H,X]        ; S: the opcode byte becomes 00
        IFEQ    A,[#4,X]        ; S
        END
