; expect: PP
; err_p.asm - phasing errors: a value that pass 1 could not know
.DEVICE ZEV5602
SIZE    EQU     LAST-FIRST      ; LAST and FIRST come later
        ORG     FIRST           ; ORG must not look ahead either
FIRST:  NOP
LAST:   END
