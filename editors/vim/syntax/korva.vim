" Vim syntax file
" Language:	ZEVx assembly (korva)

if exists("b:current_syntax")
  finish
endif

syn case ignore

syn keyword korvaMnemonic adc add and clr dec ifbit ifc ifeq ifgt iflt ifnc ifne inc intr invc
syn keyword korvaMnemonic jmp jp jsr ld ldc nop or rbit rc ret reti rlc rrc sbit sc st stc subc xor
syn keyword korvaPseudo db dw end equ org device
syn keyword korvaRegister a x r0 r1 r2 r3 r4 r5 r7
syn keyword korvaSpecial bpsel dat0 halt hbc hpattern lbd lpattern pmc portgc portgd portgp pselrd
syn keyword korvaSpecial sp status swvhi swvlo t0cntrl t0vhi t0vlo t1cntrl t1rahi t1ralo t1vhi
syn keyword korvaSpecial t1vlo tmr1hi tmr1lo wdsvr wkedg wken wkpnd wuvhi wuvlo xhi xlo
syn keyword korvaOperator and eq ge gt high le low lt mod ne not or shl shr xor
syn keyword korvaDevice zev5602 zev5501

syn match korvaNumber "\<[01]\+b\>"
syn match korvaNumber "\<[0-7]\+[oq]\>"
syn match korvaNumber "\<\d\x*h\>"
syn match korvaNumber "\<\d\+d\=\>"
syn match korvaDot "^\."
syn case match

" A label starts in column 1; its case matters.
syn match korvaLabel "^[A-Za-z!$%&?\\^_`{|}~][A-Za-z0-9!$%&:?\\^_`{|}~]*"
syn region korvaString start=+"+ end=+"+ end=+$+ oneline
syn region korvaString start=+'+ end=+'+ end=+$+ oneline
syn match korvaComment ";.*$"

hi def link korvaMnemonic Statement
hi def link korvaPseudo PreProc
hi def link korvaDot PreProc
hi def link korvaDevice Constant
hi def link korvaRegister Identifier
hi def link korvaSpecial Constant
hi def link korvaOperator Operator
hi def link korvaNumber Number
hi def link korvaLabel Label
hi def link korvaString String
hi def link korvaComment Comment

let b:current_syntax = "korva"
