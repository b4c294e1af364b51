// kvutil: diagnostics and the summary files, the symbol table, the built-in
// mnemonic and reserved-word tables, the listing file and the hex object file.
#ifndef KORVA_KVUTIL_H
#define KORVA_KVUTIL_H

#include <map>
#include <string>
#include <vector>

#include "state.h"

namespace korva {

// --- diagnostics -----------------------------------------------------------
void error(char code);                                 // records the line's first error
[[noreturn]] void fatal_error(const char *msg);        // reports msg and ends the run
const char *error_message(char code);                  // message of a letter, or null
void write_summary(const char *name, const char *mode, const char *text);

// The console's lines, which korva writes to standard output (LF line ends):
//   ERROR prog.asm - line    5: U, Undefined Label     (pass 2, one per erroneous line)
//   Fatal Error -- Source File Did Not Open            (ends the run)
//   3 Error(s)                                         (the count, at the end of a run)
//   No Errors                                          (a clean run)
// after the banner and the source file's name. The summary files hold the same
// lines. The writers build them from these pieces; read_console reads them.
#define KV_ERROR_LEAD "ERROR " // then the source file's name
#define KV_ERROR_AT " - line " // then the line number (%4d), ": ", the letter, ", ", the message
#define KV_FATAL_LEAD "Fatal Error -- " // then the message
#define KV_ERROR_COUNT " Error(s)"      // after the count
#define KV_NO_ERRORS "No Errors"

// What a run's console output says, as read_console finds it.
struct CONSOLE_ERROR {
    int line;            // the line number korva names
    char letter;         // the error letter
    std::string message; // korva's message (empty for a letter without one)
    std::size_t at;      // where its console line starts in the output
};
struct CONSOLE {
    std::vector<CONSOLE_ERROR> errors; // the ERROR lines, in order
    int fatal;                         // a Fatal Error line was written
    std::string fatal_message;         // then its message
    std::size_t fatal_at;              // and where its console line starts in the output
    long error_count;                  // the "N Error(s)" figure, -1 where there is none
    int clean;                         // "No Errors" was written
};
// Reads a console output (LF or CR LF line ends) of a run whose source file is
// source (the name as korva prints it, NAME.asm); lines of no kind above, and
// an unfinished last line, are passed over.
void read_console(const std::string &out, const std::string &source, CONSOLE &c);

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
// The device of that name (any letter case), or null.
const DEVICE *find_device(const std::string &name);
enum : word { PM_LAST = 0xFFF }; // program memory ends at 0FFFH on every device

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

// The listing's layout. Every line ends in CR LF. A source line's first row
// holds, at these 0-based columns, the error letter, the cycles (one digit),
// the address in four upper-case hex digits, up to SLOTS bytes in slots of
// SLOT_WIDTH (two upper-case hex digits and a blank), and from COL_TEXT the
// line as stored; whatever a row leaves out is blank. A statement of more
// bytes goes on in rows of the same columns without text (its error letter
// repeated). After the row that ends the pass comes the footer:
//   (empty) / TOTAL BYTES :  n / (empty) / ERROR (S)   :  n / (empty) / a form feed
// then the symbol list, ENTRIES_PER_ROW entries to a row, each the value in
// four lower-case hex digits, blanks up to ENTRY_NAME, the name padded with
// blanks to NAME_WIDTH, and a tab after each entry but a row's last; a final
// form feed ends the file.
enum {
    COL_ERROR = 0,
    COL_CYCLES = 4,
    COL_ADDRESS = 9,
    COL_BYTES = 16,
    SLOT_WIDTH = 3,
    SLOTS = 4,
    COL_TEXT = 28
};
static_assert(COL_BYTES + SLOTS * SLOT_WIDTH == COL_TEXT,
              "the byte slots fill the row up to the text");
enum { ENTRY_NAME = 7, NAME_WIDTH = 16, ENTRIES_PER_ROW = 3 };
#define KV_TOTAL_BYTES "TOTAL BYTES :  "
#define KV_ERROR_TOTAL "ERROR (S)   :  "

// One source line as the listing shows it.
struct LISTED_LINE {
    int line;                 // korva's line number, from 1
    char error;               // its error letter, or a blank
    int cycles;               // its cycles, -1 where the row shows none
    int address;              // the address its first row shows, -1 where blank
    std::uint32_t first_byte; // its bytes, continuation rows included: LISTING::bytes
    std::uint32_t nbytes;     //   from first_byte, nbytes of them
    std::uint32_t text;       // its text as the row shows it: the listing's bytes
    std::uint32_t text_len;   //   from text, text_len of them (no line end)
    std::uint32_t first_row;  // its rows, the first and those that go on with it:
    std::uint32_t rows;       //   LISTING::rows from first_row, rows of them
};
struct LISTED_ROW {
    std::uint32_t start, len; // the row: the listing's bytes from start, len of them (no line end)
};
struct LISTED_SYMBOL {
    std::uint32_t name, len; // the name: the listing's bytes from name, len of them
    word value;
};
struct LISTING {
    std::vector<LISTED_LINE> lines;     // one per line listed, in order
    std::vector<LISTED_ROW> rows;       // the rows of the lines listed, in order
    std::vector<unsigned char> bytes;   // every byte the rows show, in the order korva wrote them
    std::vector<word> byte_addr;        // the address each byte is listed at
    std::vector<LISTED_SYMBOL> symbols; // the symbol list, in its order
    int complete;                       // the footer is there: the pass was listed to its end
    long total_bytes, error_count;      // the footer's figures, -1 without it
};
// Reads a listing as lputs and lclose write it. Only rows that end in a line
// end count, and the rows stop at the first one that is not of the layout (a
// listing cut short by a fatal error). Offsets point into prn.
void read_listing(const std::string &prn, LISTING &lst);

// --- hex object file ---------------------------------------------------------
void hopen(const std::string &nam);
void hputc(word c);
void hseek(word a);
void hclose();

// Reading Intel HEX. korva writes data records (00) of up to 16 bytes, in the
// order its lines produce the bytes, then the end record (01); every line ends
// in CR LF.

// One data record of the input, as read.
struct HEXREC {
    word addr;          // load address of its first byte
    unsigned count;     // number of data bytes
    int line;           // line number in the file, from 1
    std::uint32_t data; // where its bytes start in HEXIMAGE::data
};

// A byte of the image and the record that gave it.
struct HEXBYTE {
    unsigned char value;
    int rec; // index in HEXIMAGE::recs
};

struct HEXIMAGE {
    std::vector<HEXREC> recs;        // data records in file order
    std::vector<unsigned char> data; // their bytes, in file order
    std::map<word, HEXBYTE> bytes;   // every data byte by its absolute address (the last given)
    std::vector<std::string> notes;  // the start-address records, as comment text
};

// Reads Intel HEX text (LF or CR LF line ends): data (00) and end (01) records,
// extended segment (02) and extended linear (04) address records, which set the
// base of the data records after them, and start-address records (03, 05), which
// korva cannot state and which are kept as notes. Returns 0 and fills img, or
// returns the number of the first bad line and sets msg (for a missing end
// record, the number after the last line). With once, an address given twice
// makes a bad line; without, the later byte wins in img.bytes, as in a loader.
int read_hex(const std::string &text, HEXIMAGE &img, std::string &msg, int once = 1);

// A hex digit's value, or -1.
int hex_digit(char c);
// A number korva reads back: upper-case hex digits, at least digits of them, a
// leading 0 where the first is a letter, and the H suffix ("0F60H").
std::string hex_number(unsigned v, int digits);

// Hands what the listing and the object file hold to the system; a fatal
// error leaves both as far as they were written.
void flush_outputs();

} // namespace korva

#endif
