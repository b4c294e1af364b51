#error "the logic of korva-lsp (features, index, facts) takes no protocol and no POSIX header: spawn.h"
