" Vim compiler file
" Compiler:	korva, the ZEVx cross-assembler
" Use:		:compiler korva, then :make (assembles the current file)

if exists("current_compiler")
  finish
endif
let current_compiler = "korva"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

" korva takes the source name without its .asm extension.
CompilerSet makeprg=korva\ %:r
" ERROR prog.asm - line   17: U, Undefined Label  (every other line is ignored)
CompilerSet errorformat=ERROR\ %f\ -\ line\ %#%l:\ %m,%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
