; expect: No Errors
; lines.asm - the fields of a source line
.DEVICE ZEV5602
START:  LD      A,#1            ; label with a colon
NEXT    LD      A,#2            ; label without a colon
        ld      a,#3            ; mnemonics and registers in any case
Here:                           ; a label alone takes the current address
        JP      Here            ; symbols are case-sensitive
NOP                             ; in column 1 a word is a label, even NOP
	INC	A	; tabs count as blanks
        DB      'a;b'           ; a semicolon inside quotes is text
        END
