; expect: BB
; bytes: C0 24
; err_b.asm - branch targets out of reach
.DEVICE ZEV5602
        JP      $+33            ; JP reaches from $-30 to $+32
        JMP     1000H           ; JMP and JSR reach 0000H to 0FFFH
        END
