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
// The same search for a word of len characters and its NUL at the start of a
// word buffer, whose first eight bytes may all be read.
SYMBOL *find_symbol_word(const char *word, int len);
// Gives back every node and name and empties the table. The assembler never
// does; tests that build several tables in one process do.
void free_symbols();
const char *symbol_name(const SYMBOL *sp); // valid until the next node is made

// --- built-in tables ------------------------------------------------------

// A mnemonic row's attr: PSEUDO_OP marks a pseudo-op, whose valu is its
// index; otherwise attr AND CLASS_MASK is the instruction's class, which
// picks the encoder's handler and the disassembler's operand layout, and valu
// is the opcode of one form (the table value).
// clang-format off
enum : word {
    PSEUDO_OP   = 0x8000,
    CLASS_MASK  = 0x3E00,
    CL_TRANSFER = 0x0000, // LD, ST
    CL_ARITH    = 0x0800, // the arithmetic and compare forms with A, and IFLT
    CL_ROTATE   = 0x0E00, // RLC, RRC
    CL_INC      = 0x1000,
    CL_DEC      = 0x1200,
    CL_JP       = 0x1800,
    CL_JUMP     = 0x1C00, // JMP, JSR
    CL_CLR      = 0x1E00,
    CL_BIT      = 0x2000, // IFBIT, LDC, RBIT, SBIT, STC
    CL_CARRY    = 0x2800, // IFC, IFNC, RC, SC
    CL_INHERENT = 0x2C00, // INTR, INVC, NOP, RET, RETI
};

// The pseudo-ops' indexes, the valu of their rows.
enum : word { PS_DB = 0, PS_DW = 1, PS_END = 2, PS_EQU = 3, PS_ORG = 4, PS_DEVICE = 5 };

// The table values of the mnemonics: the opcode of the form each row names
// (a bit instruction's with bit number 0, JP's with distance code 0).
enum : word {
    TV_ADC   = 0x02, TV_ADD   = 0x03, TV_AND   = 0x04, TV_CLR   = 0x0F,
    TV_DEC   = 0x0C, TV_IFBIT = 0x58, TV_IFC   = 0x19, TV_IFEQ  = 0x09,
    TV_IFGT  = 0x0A, TV_IFLT  = 0x28, TV_IFNC  = 0x1F, TV_IFNE  = 0x0B,
    TV_INC   = 0x0D, TV_INTR  = 0x00, TV_INVC  = 0x12, TV_JMP   = 0x24,
    TV_JP    = 0xC0, TV_JSR   = 0x23, TV_LD    = 0x0E, TV_LDC   = 0x80,
    TV_NOP   = 0x1C, TV_OR    = 0x05, TV_RBIT  = 0x68, TV_RC    = 0x1E,
    TV_RET   = 0x17, TV_RETI  = 0x18, TV_RLC   = 0x15, TV_RRC   = 0x13,
    TV_SBIT  = 0x48, TV_SC    = 0x1D, TV_ST    = 0x11, TV_STC   = 0x88,
    TV_SUBC  = 0x06, TV_XOR   = 0x07,
};
// clang-format on

// Operator tokens. valu is the operator's code: a word operator's from its
// row, a sign's the sign itself. attr holds the flags OP_INFIX and OP_PREFIX,
// the precedence (OP_PREC; a smaller one binds tighter) and T_OPER.
// clang-format off
enum : word {
    OPR_AND = 0,  OPR_GE = 1,   OPR_HIGH = 2, OPR_LE = 3,
    OPR_LOW = 4,  OPR_MOD = 5,  OPR_NE = 6,   OPR_NOT = 7,
    OPR_OR = 8,   OPR_SHR = 9,  OPR_SHL = 10, OPR_XOR = 11,
    OPR_PC = '$', OPR_LPAREN = '(', OPR_RPAREN = ')', OPR_MUL = '*', OPR_PLUS = '+',
    OPR_MINUS = '-', OPR_DIV = '/', OPR_LT = '<', OPR_EQ = '=', OPR_GT = '>',
};

// The operators' attr words, by precedence.
constexpr word oper_attr(word flags, int prec) {
    return static_cast<word>(flags | prec << 8 | T_OPER);
}
enum : word {
    AT_PC       = oper_attr(OP_PREFIX, 0),            // $
    AT_MUL      = oper_attr(OP_INFIX, 1),             // * / MOD SHL SHR
    AT_SIGN     = oper_attr(OP_INFIX | OP_PREFIX, 2), // + -
    AT_RELATION = oper_attr(OP_INFIX, 3),             // = < > EQ NE LT LE GT GE
    AT_NOT      = oper_attr(OP_PREFIX, 4),
    AT_AND      = oper_attr(OP_INFIX, 5),
    AT_OR       = oper_attr(OP_INFIX, 6),             // OR XOR
    AT_HIGHLOW  = oper_attr(OP_PREFIX, 7),            // HIGH LOW
    AT_RPAREN   = oper_attr(OP_INFIX, 8),
    AT_LPAREN   = oper_attr(OP_PREFIX, 9),
};

// Register tokens (kind T_REG): valu is the register's number; an at sign
// before R0, R1 or A makes it the indirect one.
enum : word {
    REG_R0 = 0x00, REG_R1 = 0x01, REG_R2 = 0x02, REG_R3 = 0x03, REG_R4 = 0x04,
    REG_R5 = 0x05, REG_R7 = 0x07, REG_A = 0x20, REG_X = 0x30,
    REG_AT_R0 = 0x22, REG_AT_R1 = 0x23, REG_AT_A = 0x0F,
};
// clang-format on

enum { OPCTBL_SIZE = 40, OPRTBL_SIZE = 59 };
extern const OPCODE opctbl[OPCTBL_SIZE];
extern const OPCODE oprtbl[OPRTBL_SIZE];
int ustrcmp(const char *s, const char *t);
const OPCODE *b_search(const OPCODE *lo, const OPCODE *hi, const char *nam);
const OPCODE *find_code(const char *nam);
const OPCODE *find_operator(const char *nam);
// The same lookups for a word of len characters (no NUL among them) at the
// start of a word buffer, whose first eight bytes may all be read.
const OPCODE *find_code_word(const char *word, int len);
const OPCODE *find_operator_word(const char *word, int len);

// The devices, in the order their names are compared.
struct DEVICE {
    const char *name;
    ZEV zev; // start of program memory, instruction-set variant, memory size
};
enum { DEVICE_COUNT = 2 };
extern const DEVICE devices[DEVICE_COUNT];

// Opcodes of the instruction forms other than each mnemonic's table value
// (the encoder's forms; the disassembler decodes with the same names).
// clang-format off
enum : word {
    clr_a     = 0x16, dec_a     = 0x1A, inc_a     = 0x1B,
    ifeq_m_i  = 0x20, ld_m_i    = 0x21, ld_m_m    = 0x22,
    ld_x_i    = 0x25, ifeq_x_i  = 0x26, ifgt_x_i  = 0x27,
    st_a_ix   = 0x40, adc_a_m   = 0x42, add_a_m   = 0x43,
    or_a_m    = 0x44, xor_a_m   = 0x45, ld_a_m    = 0x46,
    st_a_m    = 0x47, and_a_m   = 0x50, ld_a_i    = 0x51,
    ld_a_ix   = 0x52, subc_a_m  = 0x53, ifne_a_m  = 0x54,
    ifgt_a_m  = 0x55, ifeq_a_m  = 0x56, ifne_a_i  = 0x57,
    adc_a_i   = 0x60, and_a_i   = 0x61, or_a_i    = 0x62,
    subc_a_i  = 0x63, xor_a_i   = 0x64, ifeq_a_i  = 0x65,
    add_a_i   = 0x66, ifgt_a_i  = 0x67, ifeq_a_ix = 0x76,
    ifgt_a_ix = 0x77, ifne_a_ix = 0x78, rlc_m     = 0x79,
    rrc_m     = 0x7A, dec_m     = 0x7B, inc_m     = 0x7C,
    clr_m     = 0x7D, jmp_ix    = 0x7E, jsr_ix    = 0x7F,
    ifbit_i_a = 0xA0, sbit_i_x  = 0xB0, rbit_i_x  = 0xB8,
};
// clang-format on

// JP: one byte TV_JP OR code for a target from 30 bytes before the JP to 32
// after it. d is the target's distance from the JP (target - pc, 16 bits);
// the code is 1-d backwards or to itself, d+31 forwards; -1 when the target
// is farther.
inline int jp_code(word d) {
    if (d > 0x20 && d < 0xFFE2) return -1;
    int sd = d <= 0x20 ? d : static_cast<int>(d) - 0x10000;
    return sd <= 0 ? 1 - sd : sd + 31;
}

// --- listing file ------------------------------------------------------------
void lopen(const std::string &nam);
void lputs(int psuedo);
void lclose();
int num_cycles(word opcode);  // machine cycles of an instruction by its first byte

// --- hex object file ---------------------------------------------------------
void hopen(const std::string &nam);
void hputc(word c);
void hseek(word a);
void hclose();

// Hands what the listing and the object file hold to the system; a fatal
// error leaves both as far as they were written.
void flush_outputs();

} // namespace korva

#endif
