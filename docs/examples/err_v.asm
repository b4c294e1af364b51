; expect: VVVVV
; err_v.asm - values out of range
.DEVICE ZEV5602
        LD      A,#300          ; an immediate byte is 0..255
        LD      A,#-1           ; negative values too
        SBIT    8,20H           ; a bit number is 0..7
        DB      256             ; DB takes -128..255
        ORG     700H            ; below the ZEV5602's program memory
        END
