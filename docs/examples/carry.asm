; expect: TE
; carry.asm - the lexer remembers the last character it classified,
; even across lines: a comma left over on one line makes the next
; statement that reads its operand field raise E at its end
.DEVICE ZEV5602
        LD      A,5,6           ; T: ",6" is left over
        END                     ; E: the comma is still remembered
