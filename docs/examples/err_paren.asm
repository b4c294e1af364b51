; expect: ((
; err_paren.asm - parentheses that do not pair up
.DEVICE ZEV5602
        DW      (1+2            ; no closing parenthesis
        DW      1+2)            ; no opening parenthesis
        END
