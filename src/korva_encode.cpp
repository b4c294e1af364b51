// korva: the instruction encoder. One handler per instruction class; each
// appends the operand bytes after the opcode in obj[0], and the byte count
// always follows the output position o, also after a syntax error.
#include "korva.h"

#include "kveval.h"
#include "kvutil.h"

namespace korva {

// clang-format off
// The arithmetic and compare forms with A, by table value; 0 where the form
// does not exist. Rows in the order of the mnemonic table.
struct ARITH {
    word tv, a_i, a_m, a_ix;
};

static const ARITH arith[] = {
    {TV_ADC,  adc_a_i,  adc_a_m,  0},
    {TV_ADD,  add_a_i,  add_a_m,  0},
    {TV_AND,  and_a_i,  and_a_m,  0},
    {TV_IFEQ, ifeq_a_i, ifeq_a_m, ifeq_a_ix},
    {TV_IFGT, ifgt_a_i, ifgt_a_m, ifgt_a_ix},
    {TV_IFNE, ifne_a_i, ifne_a_m, ifne_a_ix},
    {TV_OR,   or_a_i,   or_a_m,   0},
    {TV_SUBC, subc_a_i, subc_a_m, 0},
    {TV_XOR,  xor_a_i,  xor_a_m,  0},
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

// --- operand readers -------------------------------------------------------------

word dir_expr() {
    word v = expr();
    if (v > 0xFF) {
        keep_limit(LIM_DIRECT, v, 0, 0xFF);
        error('V');
        return 0;
    }
    return v;
}

// An immediate whose range t_o selects: 0..7 for SBIT, IFBIT and RBIT, 12 bits
// for the X,#i12 forms (ld_x_i to TV_IFLT), a byte otherwise. t_o goes back to 0 after the
// first two.
static_assert(ifeq_x_i == ld_x_i + 1 && ifgt_x_i == ld_x_i + 2 && TV_IFLT == ld_x_i + 3,
              "the X,#i12 forms are one range of opcodes");
word imm_expr() {
    word v = expr();
    word max = 0xFF;
    if (t_o == TV_SBIT || t_o == TV_IFBIT || t_o == TV_RBIT) {
        t_o = 0;
        max = 7;
    } else if (t_o >= ld_x_i && t_o <= TV_IFLT) {
        t_o = 0;
        max = 0xFFF;
    }
    if (v > max) {
        keep_limit(LIM_IMMEDIATE, v, 0, max);
        error('V');
        return 0;
    }
    return v & max;
}

int grab_a() {
    lex();
    return !(token_kind() == T_REG && token.valu == REG_A);
}

int grab_x() {
    lex();
    return !(token_kind() == T_REG && token.valu == REG_X);
}

int grab_comma() {
    lex();
    return token_kind() != T_COMMA;
}

// Reads the closing "]" of an indexed operand; anything else is S.
static void close_bracket() {
    lex();
    if (token_kind() != T_RBRACKET) s_error();
}

// The #i12 of an X,#i12 form: the hash, then an immediate whose range the
// form's opcode in obj[0] selects (12 bits; a byte once s_error has cleared
// it), appended low byte first.
static void imm12_operand() {
    lex();
    if (token_kind() != T_HASH) return s_error();
    t_o = obj[0];
    u = imm_expr();
    append(u & 0xFF);
    append(u >> 8);
}

// --- data transfer: LD, ST ----------------------------------------------------------

static void op_transfer() {
    int is_ld = opcod->valu == TV_LD;
    if (grab_a() == 0) {
        if (grab_comma()) return s_error();
        lex();
        if (token_kind() == T_REG) return s_error();
        if (token_kind() == T_HASH) {
            if (is_ld)
                obj[0] = ld_a_i;
            else
                s_error(); /* there is no ST A,#i; the immediate is still read */
            append(imm_expr());
            return;
        }
        if (token_kind() == T_LBRACKET) {
            if (grab_x() == 0) return close_bracket(); /* A,[X]: the table value alone */
            if (token_kind() != T_HASH) return s_error();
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
    if (token_kind() == T_VALUE && is_ld) { /* LD M,... */
        unlex();
        u = dir_expr();
        unlex();
        if (grab_comma()) return s_error();
        lex();
        if (token_kind() == T_HASH) {
            obj[0] = ld_m_i;
            append(u);
            append(imm_expr());
            return;
        }
        if (token_kind() == T_VALUE) {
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
    imm12_operand();
}

// --- arithmetic and compare ---------------------------------------------------------

static void op_arith() {
    word tv = opcod->valu;
    const ARITH *row = nullptr;
    for (const ARITH &r : arith)
        if (r.tv == tv) row = &r;

    if (grab_a()) { /* the first operand is not A */
        if (token_kind() == T_COMMA || token_kind() == T_LBRACKET || token_kind() == T_HASH)
            return s_error();
        if (tv == TV_IFEQ && token_kind() == T_VALUE) { /* IFEQ M,#i */
            obj[0] = ifeq_m_i;
            unlex();
            append(dir_expr());
            unlex();
            if (grab_comma()) return s_error();
            lex();
            if (token_kind() != T_HASH) return s_error();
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
        imm12_operand();
        return;
    }
    if (grab_comma()) return s_error();
    if (tv == TV_IFLT) return s_error(); /* IFLT has no A form */
    lex();
    if (token_kind() == T_REG) return s_error();
    if (token_kind() == T_HASH) {
        obj[0] = row->a_i;
        append(imm_expr());
        return;
    }
    if (token_kind() == T_LBRACKET) {
        if (grab_x() == 0) return close_bracket(); /* A,[X]: the table value alone */
        if (row->a_ix != 0 && zev.iset == 1)
            obj[0] = row->a_ix;
        else
            s_error(); /* no indexed form on this device; d is still read */
        unlex();
        lex();
        if (token_kind() != T_HASH) return s_error();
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

// One byte TV_JP OR the distance code (jp_code); a farther target raises B and
// leaves TV_JP.
static void op_jp() {
    word target = expr();
    u = static_cast<word>(target - pc);
    int code = jp_code(u);
    if (code < 0) {
        error('B');
        return;
    }
    obj[0] = static_cast<word>(TV_JP | code);
}

// --- absolute and indexed jumps JMP, JSR -----------------------------------------------

static void op_jump() {
    lex();
    if (token_kind() == T_LBRACKET) { /* [#d,X] */
        if (zev.iset == 1)
            obj[0] = opcod->valu == TV_JSR ? jsr_ix : jmp_ix;
        else
            s_error();
        lex();
        if (token_kind() != T_HASH) return s_error();
        append(imm_expr());
        unlex();
        if (grab_comma()) return s_error(); /* here the comma is required */
        if (grab_x()) return s_error();
        return close_bracket();
    }
    if (token_kind() == T_VALUE) {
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
    if (token_kind() == T_VALUE) {
        unlex();
        obj[0] = tv | u;
        append(dir_expr());
        return;
    }
    if (token_kind() == T_REG) {
        unlex();
        if (grab_a() == 0 && tv == TV_IFBIT)
            obj[0] = ifbit_i_a | u;
        else
            s_error();
        return;
    }
    if (token_kind() == T_LBRACKET) {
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
    switch (opcod->attr & CLASS_MASK) {
    case CL_TRANSFER: op_transfer(); break;
    case CL_ARITH: op_arith(); break;
    case CL_ROTATE:
    case CL_INC:
    case CL_DEC:
    case CL_CLR: op_rmw(); break;
    case CL_JP: op_jp(); break;
    case CL_JUMP: op_jump(); break;
    case CL_BIT: op_bit(); break;
    default: break; /* CL_CARRY, CL_INHERENT: the table value is the whole instruction */
    }
    bytes = static_cast<word>(o + 1);
}

} // namespace korva
