// korva: the pass driver, the statement parser, the instruction encoder, the
// pseudo-operations and the program-memory overlap check.
#ifndef KORVA_KORVA_H
#define KORVA_KORVA_H

#include <string>
#include <vector>

#include "state.h"

namespace korva {

// --- driver --------------------------------------------------------------------
int korva_main(int argc, char **argv);  // the whole run; returns the exit status
void begin_pass();                      // starts a pass over filestk[0]
void one_line();                        // assembles (in pass 2: lists) one source line

// --- statement reader ----------------------------------------------------------
// What korva's pass 1 reads of one line. The language server and the playground
// take a program's structure from here: korva's own reading, not a copy of it.
struct LINE_READ {
    word pc;                  // the address the line starts at
    word address;             // the address its listing row shows
    word bytes;               // its length in bytes
    char errcode;             // its first error letter in pass 1, or a blank
    const OPCODE *opcod;      // its mnemonic's row, or null
    int label;                // pass 1 entered its label into the symbol table (a label on a
                              // DEVICE line, or on a statement korva does not carry out before
                              // the device statement, defines nothing)
    int set_zev;              // the device-selection state after it
    ZEV zev;                  // the device record after it
    std::uint32_t first_word; // its words: words_read from first_word, words of them
    std::uint32_t words;
    std::uint32_t first_value; // the values its expressions yielded, in values_read
    std::uint32_t values;
    std::uint32_t error_value; // how many of them came before its first error
    LIMIT_READ limit;          // the bound its first error broke, where that is a V
    int ends; // it ends the pass (END, or the end of the input)
    int eof;  // it is the END that the end of the input stands for (error *)
};

// Runs pass 1 over the source file at path, in-process, and fills lines with
// one record per line read (lines after END are not read; a source without END
// gets one more record, eof), the words in words_read and words_text, the
// values in values_read. Returns 0, or -1 when the file does not open. The
// symbol table is left as pass 1 built it, until the next read. Pass 2 and the
// outputs never run, but the run is korva's own, so its caller minds what korva
// does as a program: the first error of the process creates korverr.tmp in
// tempdir (set it to a directory of the caller's first); a read error or a
// symbol table out of memory ends the process (read only a file just written,
// of a bounded size); calls are serial (the state is global).
//
// With again, the symbol table of the read before is kept (it must have been
// of the same file): each name then has the value pass 1 gave it, as in pass
// 2, so the values of names used before their definition are known, and the
// lines' addresses are those pass 2 finds. The table is not built anew.
int read_statements(const std::string &path, std::vector<LINE_READ> &lines, int again = 0);

// --- statement parser ----------------------------------------------------------
void asm_line();
void do_label();
void flush();
void s_error();

// --- instruction encoder -------------------------------------------------------
void normal_op();
word dir_expr();
word imm_expr();
int grab_a();
int grab_x();
int grab_comma();

// --- pseudo-operations -----------------------------------------------------------
void pseudo_op();

// --- program-memory overlap check -------------------------------------------------
void move_check_addr(int indx1);
int store_addr(int index);
void reset_overlap();

} // namespace korva

#endif
