// The version of korva and korva-dis, in the banner, the disassembler's
// --version and its header comment. The build gives it as a string literal
// from the CMake project's version (-DKORVA_VERSION="1.0.0"), so it is held
// once; a build that forgets it fails here rather than printing a stale one.
#ifndef KORVA_VERSION_H
#define KORVA_VERSION_H

#ifndef KORVA_VERSION
#error "KORVA_VERSION is not defined: compile with -DKORVA_VERSION=\"<version>\""
#endif

#endif
