" Filetype plugin for ZEVx assembly sources (korva)
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1

setlocal comments=:; commentstring=;\ %s
setlocal iskeyword=@,48-57,33,36-38,58,63,92,94-96,123-126
compiler korva
let b:undo_ftplugin = "setlocal comments< commentstring< iskeyword< makeprg< errorformat<"
