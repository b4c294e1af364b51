// korva-lsp's logic (lsp/CMakeLists.txt: korva_lsp_logic) takes no protocol and no POSIX header.
#error "an include of sys/wait.h in korva-lsp's logic"
