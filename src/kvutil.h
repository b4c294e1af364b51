// kvutil: diagnostics and the summary files, the symbol table, the built-in
// mnemonic and reserved-word tables, the listing file and the hex object file.
#ifndef KORVA_KVUTIL_H
#define KORVA_KVUTIL_H

#include "state.h"

namespace korva {

// --- diagnostics -----------------------------------------------------------
void error(char code);                                 // records the line's first error
[[noreturn]] void fatal_error(const char *msg);        // reports msg and ends the run
const char *error_message(char code);                  // message of a letter, or null
void write_summary(const char *name, const char *mode, const char *text);

// --- symbol table ----------------------------------------------------------
SYMBOL *new_symbol(const char *nam);
SYMBOL *find_symbol(const char *nam);

// --- built-in tables ------------------------------------------------------
enum { OPCTBL_SIZE = 40, OPRTBL_SIZE = 59 };
extern const OPCODE opctbl[OPCTBL_SIZE];
extern const OPCODE oprtbl[OPRTBL_SIZE];
int ustrcmp(const char *s, const char *t);
const OPCODE *b_search(const OPCODE *lo, const OPCODE *hi, const char *nam);
const OPCODE *find_code(const char *nam);
const OPCODE *find_operator(const char *nam);

// --- listing file ------------------------------------------------------------
void lopen(const std::string &nam);
void lputs(int psuedo);
void lclose();
int num_cycles(word opcode);

// --- hex object file ---------------------------------------------------------
void hopen(const std::string &nam);
void hputc(word c);
void hseek(word a);
void hclose();

} // namespace korva

#endif
