; [comment structure.asm: what korva-lsp's structure features give stands in the
; comments. After the arrow the semantic tokens of the line's words (the
; comment's own left out); "[" and "]" where a fold starts and ends; after
; "out:" and "in:" the JSRs from and to the label block of the line, one name
; a JSR. An EQU line does not end a label block. ]
.DEVICE ZEV5602                 ; => pseudoOperation constant.defaultLibrary
LIMIT   EQU     10H             ; => constant.declaration pseudoOperation number
BASE    EQU     0900H           ; => constant.declaration pseudoOperation number

MAIN:   LD      SP,#6FH         ; [label out: INIT INIT TWICE BASE [#2,X] => label.declaration mnemonic register.defaultLibrary number
        JSR     INIT            ; => mnemonic label
        JSR     INIT            ; => mnemonic label
        JSR     TWICE           ; => mnemonic label
        JSR     BASE            ; => mnemonic constant
        JSR     [#2,X]          ; => mnemonic number register
        LD      A,#LIMIT+NOPE   ; => mnemonic register constant label.undefined
        JMP     MAIN            ; ] => mnemonic label
; [comment the routines MAIN calls
; ]
INIT:   CLR     A               ; [label in: MAIN MAIN out: TWICE => label.declaration mnemonic register
        JSR     TWICE           ; => mnemonic label

        RET                     ; ] => mnemonic
TWICE:  RET                     ; in: MAIN INIT => label.declaration mnemonic
SPARE:  NOP                     ; => label.declaration.unused mnemonic
SPARE2: NOP                     ; => label.declaration mnemonic
TABLE:  DW      INIT,HIGH TAIL  ; => label.declaration.unused pseudoOperation label operator label
TAIL:   LD      A,PORTGD        ; [label => label.declaration mnemonic register register.defaultLibrary
ALIAS   EQU     SPARE2          ; ] => constant.declaration pseudoOperation label
LAST:   JMP     T0VLO           ; [label => label.declaration.unused mnemonic constant.defaultLibrary
        DB      "a;b",LOW $,'x' ; ] => pseudoOperation string operator operator string
        END     MAIN            ; => pseudoOperation label
