// kveval: the source character stream, the lexical analyser and the
// expression evaluator.
#ifndef KORVA_KVEVAL_H
#define KORVA_KVEVAL_H

#include "state.h"

namespace korva {

// --- character stream ------------------------------------------------------
int newline();              // starts the next line; 1 when the input is exhausted
int popc();                 // the next character of the line; LF at its end, repeatedly
void pushc(char c);         // pushes one character back (a NUL pushes nothing)
void trash();               // skips blanks
int first_nonblank();       // skips blanks and reads the character after them, as trash and popc
void pops(char *s);         // reads a word into s (at most LINE_KEEP characters kept)
// Reads a word whose first character, a letter or digit, popc has just
// delivered, as pushc(first) and pops(s) would while nothing is due again;
// returns the length kept.
int pops_from(char *s, char first);
// Reads the line to its end when it holds nothing but blanks before its LF or
// its comment, as the statement parser's popc, trash and popc would, and
// returns 1; otherwise, or while a character is pushed back or due again,
// reads nothing and returns 0.
int empty_line();
int is_alpha(char c);
int isnum(char c);
int ishex(char c);
int is_alnum(char c);

// --- lexical analyser --------------------------------------------------------
TOKEN *lex();
void unlex();
void exp_error(char c);

// --- expression evaluator ------------------------------------------------------
word expr();

// Puts the stream, lexer and evaluator back to their start-up state.
void reset_eval();

} // namespace korva

#endif
