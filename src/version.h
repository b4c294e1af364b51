// The version of korva's programs, in the banner, the --version lines and the
// disassembler's header comment. The build gives it as a string literal
// from the CMake project's version (-DKORVA_VERSION="1.0.0"), so it is held
// once; a build that forgets it fails here rather than printing a stale one.
#ifndef KORVA_VERSION_H
#define KORVA_VERSION_H

#ifndef KORVA_VERSION
#error "KORVA_VERSION is not defined: compile with -DKORVA_VERSION=\"<version>\""
#endif

// The line that a program of korva's prints for --version: its name, a blank and the
// version ("korva-dis 1.0.0"). korva itself prints its banner instead.
#define KORVA_VERSION_LINE(program) program " " KORVA_VERSION "\n"

#endif
