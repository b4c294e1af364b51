// korva: the instruction encoder. One handler per instruction class; each
// appends the operand bytes after the opcode in obj[0], and the byte count
// always follows the output position o, also after a syntax error.
#include "korva.h"

#include "kveval.h"
#include "kvutil.h"

namespace korva {

// Table values of the mnemonics the handlers tell apart.
// clang-format off
enum : word {
    TV_LD = 0x0E, TV_ST = 0x11,
    TV_IFEQ = 0x09, TV_IFGT = 0x0A, TV_IFLT = 0x28, TV_IFNE = 0x0B,
    TV_RLC = 0x15, TV_RRC = 0x13, TV_INC = 0x0D, TV_DEC = 0x0C, TV_CLR = 0x0F,
    TV_JSR = 0x23,
    TV_SBIT = 0x48, TV_IFBIT = 0x58, TV_RBIT = 0x68,
};

// The arithmetic and compare forms with A, by table value; 0 where the form
// does not exist. Rows in the order of the mnemonic table.
struct ARITH {
    word tv, a_i, a_m, a_ix;
};

static const ARITH arith[] = {
    {0x02, adc_a_i,  adc_a_m,  0},
    {0x03, add_a_i,  add_a_m,  0},
    {0x04, and_a_i,  and_a_m,  0},
    {0x09, ifeq_a_i, ifeq_a_m, ifeq_a_ix},
    {0x0A, ifgt_a_i, ifgt_a_m, ifgt_a_ix},
    {0x0B, ifne_a_i, ifne_a_m, ifne_a_ix},
    {0x05, or_a_i,   or_a_m,   0},
    {0x06, subc_a_i, subc_a_m, 0},
    {0x07, xor_a_i,  xor_a_m,  0},
};

// The read-modify-write forms: table value, the A form and the M form; the X
// form is the table value itself, 0 in x_ok where it does not exist.
struct RMW {
    word tv, a, m;
    int x_ok;
};

static const RMW rmw[] = {
    {TV_RLC, TV_RLC, rlc_m, 0},
    {TV_RRC, TV_RRC, rrc_m, 0},
    {TV_INC, inc_a,  inc_m, 1},
    {TV_DEC, dec_a,  dec_m, 1},
    {TV_CLR, clr_a,  clr_m, 1},
};
// clang-format on

static int o;          // index in obj of the last byte stored
static word u;         // an operand value that waits while another is read
static word t_o;       // range selector of imm_expr: the opcode of the form

static void append(word x) { obj[++o] = x; }

static int kind() { return token.attr & 0x0F; }

// --- operand readers -------------------------------------------------------------

word dir_expr() {
    word v = expr();
    if (v > 0xFF) {
        error('V');
        return 0;
    }
    return v;
}

// An immediate whose range t_o selects: 0..7 for SBIT, IFBIT and RBIT, 12 bits
// for the forms 0x25..0x28, a byte otherwise. t_o goes back to 0 after the
// first two.
word imm_expr() {
    word v = expr();
    word max = 0xFF;
    if (t_o == TV_SBIT || t_o == TV_IFBIT || t_o == TV_RBIT) {
        t_o = 0;
        max = 7;
    } else if (t_o >= 0x25 && t_o <= 0x28) {
        t_o = 0;
        max = 0xFFF;
    }
    if (v > max) {
        error('V');
        return 0;
    }
    return v & max;
}

int grab_a() {
    lex();
    return !(kind() == T_REG && token.valu == 0x20);
}

int grab_x() {
    lex();
    return !(kind() == T_REG && token.valu == 0x30);
}

int grab_comma() {
    lex();
    return kind() != T_COMMA;
}

// Reads the closing "]" of an indexed operand; anything else is S.
static void close_bracket() {
    lex();
    if (kind() != T_RBRACKET) s_error();
}

// --- data transfer: LD, ST ----------------------------------------------------------

static void op_transfer() {
    int is_ld = opcod->valu == TV_LD;
    if (grab_a() == 0) {
        if (grab_comma()) return s_error();
        lex();
        if (kind() == T_REG) return s_error();
        if (kind() == T_HASH) {
            if (is_ld)
                obj[0] = ld_a_i;
            else
                s_error(); /* there is no ST A,#i; the immediate is still read */
            append(imm_expr());
            return;
        }
        if (kind() == T_LBRACKET) {
            if (grab_x() == 0) return close_bracket(); /* A,[X]: the table value alone */
            if (kind() != T_HASH) return s_error();
            obj[0] = is_ld ? ld_a_ix : st_a_ix;
            append(imm_expr()); /* the comma after d is taken unlooked-at */
            if (grab_x()) return s_error();
            return close_bracket();
        }
        obj[0] = is_ld ? ld_a_m : st_a_m;
        unlex();
        append(dir_expr());
        return;
    }
    if (kind() == T_VALUE && is_ld) { /* LD M,... */
        unlex();
        u = dir_expr();
        unlex();
        if (grab_comma()) return s_error();
        lex();
        if (kind() == T_HASH) {
            obj[0] = ld_m_i;
            append(u);
            append(imm_expr());
            return;
        }
        if (kind() == T_VALUE) {
            obj[0] = ld_m_m;
            unlex();
            append(dir_expr()); /* the source comes before the destination */
            append(u);
            return;
        }
        return s_error();
    }
    if (!is_ld) return s_error();
    unlex(); /* LD X,#i12 */
    obj[0] = ld_x_i;
    if (grab_x() || grab_comma()) return s_error();
    lex();
    if (kind() != T_HASH) return s_error();
    t_o = obj[0];
    u = imm_expr();
    append(u & 0xFF);
    append(u >> 8);
}

// --- arithmetic and compare ---------------------------------------------------------

static void op_arith() {
    word tv = opcod->valu;
    const ARITH *row = nullptr;
    for (const ARITH &r : arith)
        if (r.tv == tv) row = &r;

    if (grab_a()) { /* the first operand is not A */
        if (kind() == T_COMMA || kind() == T_LBRACKET || kind() == T_HASH) return s_error();
        if (tv == TV_IFEQ && kind() == T_VALUE) { /* IFEQ M,#i */
            obj[0] = ifeq_m_i;
            unlex();
            append(dir_expr());
            unlex();
            if (grab_comma()) return s_error();
            lex();
            if (kind() != T_HASH) return s_error();
            append(imm_expr());
            return;
        }
        unlex();
        if (grab_x() || grab_comma()) return s_error();
        if (tv == TV_IFEQ)
            obj[0] = ifeq_x_i;
        else if (tv == TV_IFGT)
            obj[0] = ifgt_x_i;
        else if (tv != TV_IFLT)
            s_error(); /* no X form; the immediate is still read */
        lex();
        if (kind() != T_HASH) return s_error();
        t_o = obj[0];
        u = imm_expr();
        append(u & 0xFF);
        append(u >> 8);
        return;
    }
    if (grab_comma()) return s_error();
    if (tv == TV_IFLT) return s_error(); /* IFLT has no A form */
    lex();
    if (kind() == T_REG) return s_error();
    if (kind() == T_HASH) {
        obj[0] = row->a_i;
        append(imm_expr());
        return;
    }
    if (kind() == T_LBRACKET) {
        if (grab_x() == 0) return close_bracket(); /* A,[X]: the table value alone */
        if (row->a_ix != 0 && zev.iset == 1)
            obj[0] = row->a_ix;
        else
            s_error(); /* no indexed form on this device; d is still read */
        unlex();
        lex();
        if (kind() != T_HASH) return s_error();
        append(imm_expr()); /* the comma after d is taken unlooked-at */
        if (grab_x()) return s_error();
        return close_bracket();
    }
    obj[0] = row->a_m;
    unlex();
    append(dir_expr());
}

// --- read-modify-write: RLC, RRC, INC, DEC, CLR ----------------------------------------

static void op_rmw() {
    const RMW *row = nullptr;
    for (const RMW &r : rmw)
        if (r.tv == opcod->valu) row = &r;
    if (grab_a() == 0) {
        obj[0] = row->a;
        return;
    }
    unlex();
    if (grab_x() == 0) {
        if (!row->x_ok) s_error();
        return;
    }
    obj[0] = row->m;
    unlex();
    append(dir_expr());
}

// --- relative jump JP ---------------------------------------------------------------

// One byte 0xC0 OR v for a target from pc-30 to pc+32: v = 1-d backwards or to
// itself, d+31 forwards. Farther targets raise B and leave 0xC0.
static void op_jp() {
    word target = expr();
    u = static_cast<word>(target - pc);
    if (u > 0x20 && u < 0xFFE2) {
        error('B');
        return;
    }
    int d = u <= 0x20 ? u : static_cast<int>(u) - 0x10000;
    int v = d <= 0 ? 1 - d : d + 31;
    obj[0] = static_cast<word>(0xC0 | v);
}

// --- absolute and indexed jumps JMP, JSR -----------------------------------------------

static void op_jump() {
    lex();
    if (kind() == T_LBRACKET) { /* [#d,X] */
        if (zev.iset == 1)
            obj[0] = opcod->valu == TV_JSR ? jsr_ix : jmp_ix;
        else
            s_error();
        lex();
        if (kind() != T_HASH) return s_error();
        append(imm_expr());
        unlex();
        if (grab_comma()) return s_error(); /* here the comma is required */
        if (grab_x()) return s_error();
        return close_bracket();
    }
    if (kind() == T_VALUE) {
        unlex();
        u = expr();
        if (u < 0x1000) {
            append(u & 0xFF);
            append(u >> 8);
        } else {
            error('B'); /* one byte: the statement is shorter than in pass 1 */
        }
        return;
    }
    s_error();
}

// --- bit instructions IFBIT, LDC, RBIT, SBIT, STC -------------------------------------

static void op_bit() {
    word tv = opcod->valu;
    t_o = obj[0];
    u = imm_expr() & 7;
    unlex();
    if (grab_comma()) return s_error();
    lex();
    if (kind() == T_VALUE) {
        unlex();
        obj[0] = tv | u;
        append(dir_expr());
        return;
    }
    if (kind() == T_REG) {
        unlex();
        if (grab_a() == 0 && tv == TV_IFBIT)
            obj[0] = ifbit_i_a | u;
        else
            s_error();
        return;
    }
    if (kind() == T_LBRACKET) {
        if (grab_x()) return s_error();
        if (tv == TV_SBIT)
            obj[0] = sbit_i_x | u;
        else if (tv == TV_RBIT)
            obj[0] = rbit_i_x | u;
        else
            return s_error();
        return close_bracket();
    }
    s_error();
}

// Encodes one instruction statement: defines its label, stores the table value
// in obj[0], runs the class's handler and sets bytes from the output position.
// Reads opcod, token, pc, zev.iset; writes obj, bytes.
void normal_op() {
    do_label();
    o = 0;
    obj[0] = opcod->valu;
    switch (opcod->attr & 0x3E00) {
    case 0x0000: op_transfer(); break;
    case 0x0800: op_arith(); break;
    case 0x0E00:
    case 0x1000:
    case 0x1200:
    case 0x1E00: op_rmw(); break;
    case 0x1800: op_jp(); break;
    case 0x1C00: op_jump(); break;
    case 0x2000: op_bit(); break;
    default: break; /* inherent: the table value is the whole instruction */
    }
    bytes = static_cast<word>(o + 1);
}

} // namespace korva
