; expect: No Errors
; bytes: DF C3 C2 C1 E0 E1 FE FF
; jp.asm - the offset codes of JP; $ is the address of the JP itself
.DEVICE ZEV5602
        ORG     0900H
        JP      $-30            ; the farthest jump back
        JP      $-2
        JP      $-1
        JP      $               ; a jump to itself
        JP      $+1             ; the next byte
        JP      $+2
        JP      $+31
        JP      $+32            ; the farthest jump forward
        END
