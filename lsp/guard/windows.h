// korva-lsp's logic (lsp/CMakeLists.txt: korva_lsp_logic) takes no protocol and no system header.
#error "an include of windows.h in korva-lsp's logic"
