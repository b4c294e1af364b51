" A ZEVx source: an .asm file with a device statement for a ZEVx device. Vim claims *.asm
" for its own assembler types first (and may have loaded their filetype plugin), so this
" overrides that choice for such files only.
autocmd BufRead,BufNewFile *.asm
      \ if search('\c^\.device\s\+zev\d', 'nw', 0, 200) |
      \   unlet! b:did_ftplugin | set filetype=korva |
      \ endif
