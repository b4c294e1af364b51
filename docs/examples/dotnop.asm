; expect: T
; bytes:
; dotnop.asm - a dotted statement that is not DEVICE opens no device:
; the instructions after it are skipped, yet their operands are
; left over on the line and raise T
.NOP
        LD      A,#1            ; skipped: no byte; T for the operands
        NOP                     ; skipped: no byte, no error
        END
