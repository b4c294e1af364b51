; expect: No Errors
; bytes: 0E 00 14 00 05 00 12 00 12 00 13 00 34 00 FA FF 02 00 FF 00 FD FF 02 00 01 00 01 00 03 00 01 00 00 80 FF 7F
; operators.asm - precedence at work, one DW per expression
.DEVICE ZEV5602
        DW      2+3*4           ; 14
        DW      (2+3)*4         ; 20
        DW      8-2-1           ; 5: left to right
        DW      HIGH 1234H+1    ; 12H: HIGH takes 1234H+1
        DW      HIGH (1234H)+1  ; 12H: still HIGH of 1235H
        DW      (HIGH 1234H)+1  ; 13H: parenthesise HIGH with its term
        DW      LOW 1234H OR 0FF00H ; 34H: LOW takes 1234H OR 0FF00H
        DW      -2*3            ; FFFAH: minus applies to 2 only
        DW      -5 MOD 3        ; 2: (-5) is FFFBH, FFFBH MOD 3 is 2
        DW      -1 SHR 8        ; 00FFH: (-1) is FFFFH
        DW      NOT 1+1         ; FFFDH: NOT takes 1+1
        DW      NOT 1 AND 3     ; 2: NOT stops at AND
        DW      1 < 2+3         ; 1: comparisons after arithmetic
        DW      5 = 5 AND 1     ; 1: and before AND
        DW      1 OR 2 AND 3    ; 3: AND before OR
        DW      0FFFFH > 1      ; 1: unsigned comparison
        DW      1 SHL 15        ; 8000H
        DW      0FFFFH/2        ; 7FFFH: unsigned division
        END
