; expect: "
; err_quote.asm - a string that is not closed on its line
.DEVICE ZEV5602
        DB      "ABC            ; the comment is part of the string
        END
