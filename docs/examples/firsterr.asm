; expect: U
; firsterr.asm - only the first error of a line counts
.DEVICE ZEV5602
        LD      A,#NOWHERE+0x1  ; U first; the bad digit is not reported
        END
