" A ZEVx source: an .asm file with a device statement for a ZEVx device. Vim claims *.asm
" for its own assembler types first (and may have loaded their filetype plugin), so this
" overrides that choice for such files only. A new file gets its type when it is first
" written with a device statement in it.
function! s:KorvaDetect() abort
  if &filetype !=# 'korva' && search('\c^\.device\s\+zev\d', 'nw', 0, 200)
    unlet! b:did_ftplugin
    set filetype=korva
  endif
endfunction
autocmd BufRead,BufNewFile,BufWritePost *.asm call s:KorvaDetect()
