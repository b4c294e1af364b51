; expect: No Errors
; hello.asm - the smallest useful program: set bit 0 of port G, stop
.DEVICE ZEV5602
        SBIT    0,PORTGC        ; bit 0 of port G is an output
        SBIT    0,PORTGD        ; drive it high
STOP:   JP      STOP            ; wait here
        END
