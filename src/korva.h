// korva: the pass driver, the statement parser, the instruction encoder, the
// pseudo-operations and the program-memory overlap check.
#ifndef KORVA_KORVA_H
#define KORVA_KORVA_H

#include "state.h"

namespace korva {

// --- driver --------------------------------------------------------------------
int korva_main(int argc, char **argv);  // the whole run; returns the exit status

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
