; expect: No Errors
; bytes: 0A 00 02 00 08 00 08 00 0A 00 10 00 FF 00 41 00 42 41 00 00 70 11 16 08
; numbers.asm - numbers, strings and the location counter, one DW each
.DEVICE ZEV5602
        DW      10              ; decimal
        DW      10B             ; binary
        DW      10O             ; octal
        DW      10Q             ; octal
        DW      10D             ; decimal
        DW      10H             ; hexadecimal
        DW      0FFH            ; a hexadecimal number starts with a digit
        DW      'A'             ; one character
        DW      "AB"            ; two characters: first * 256 + second
        DW      65536           ; 16 bits, no overflow check: 0
        DW      70000           ; 70000 - 65536 = 4464 = 1170H
        DW      $               ; the address of this statement
        END
