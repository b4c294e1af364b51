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

" korva takes the source name without its .asm extension; :S quotes it for the shell
" (a name with a blank or a quote in it).
CompilerSet makeprg=korva\ %:r:S
" The formats, in order:
"   ERROR prog.asm - line   17: U, Undefined Label    an error on a line (type E)
"   Fatal Error -- Source File Did Not Open           a fatal error: the whole line, for
"                                                     the source named before it
"   prog.asm                                          korva's line naming the source: when
"                                                     the file exists, later entries
"                                                     without a name of their own take it
" and every other line is ignored.
CompilerSet errorformat=%tRROR\ %f\ -\ line\ %#%l:\ %m,%+EFatal\ Error\ --\ %.%#,%-P%f,%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
