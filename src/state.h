// The shared records and the global assembler state of korva.
//
// Every module reads and writes the state below directly; each operation's
// header comment names the items it touches. All numbers are 16-bit unsigned
// and wrap around unless a comment says otherwise.
#ifndef KORVA_STATE_H
#define KORVA_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

namespace korva {

typedef std::uint16_t word;

// Buffer sizes. A line keeps at most LINE_KEEP characters, then its LF and a
// NUL; every word buffer keeps at most LINE_KEEP characters and a NUL.
enum { LINE_SIZE = 256, LINE_KEEP = 254, WORD_SIZE = 256, OBJ_SIZE = 255, ADDR_SIZE = 2048 };

// Token kinds, the low four bits of TOKEN::attr (and of a reserved word's
// row attr, which becomes the token's).
enum : word { KIND_MASK = 0x000F };
inline int kind_of(word attr) { return attr & KIND_MASK; }
enum {
    T_EOL = 0,
    T_COMMA = 1,
    T_OPER = 2,
    T_STRING = 3,
    T_VALUE = 4,
    T_REG = 5,
    T_HASH = 6,
    T_PERIOD = 7,
    T_LBRACKET = 10,
    T_RBRACKET = 11
};

// Operator flags and precedence field of an operator token's attr.
enum : word { OP_INFIX = 0x8000, OP_PREFIX = 0x4000, OP_PREC = 0x0F00 };

// A symbol's attr, which becomes its token's: a value (T_VALUE), and while
// pass 2 has not reached its definition, flagged SYM_NOT_REACHED.
enum : word {
    SYM_NOT_REACHED = 0x8000,
    SYM_PENDING = SYM_NOT_REACHED | T_VALUE,
    SYM_REACHED = T_VALUE
};

struct TOKEN {
    word attr;              // kind in bits 0..3, operator flags and precedence
    word valu;              // operator code, number, symbol value, register
    char sval[WORD_SIZE];   // text of the last name, number or string
};

struct SYMBOL {
    std::uint64_t key;      // the name's first eight bytes, big-endian, NUL-padded
    SYMBOL *left, *right;   // names that sort before / after this one
    word attr;              // 0, SYM_PENDING or SYM_REACHED
    word valu;              // value of the label or EQU
    std::uint32_t name;     // where the name starts in the table's store (symbol_name)
};

struct OPCODE {
    word attr;              // class or attribute word
    word valu;              // opcode of the base form, pseudo-op index, token value
    char oname[15];         // the name in upper case
};

struct ZEV {
    word addr;              // start of program memory; in pass 2 also the hex load address
    word iset;              // 1 for ZEV5602 (indexed forms), 2 for ZEV5501
    word msize;             // size of program memory in bytes
};

// --- the global assembler state -------------------------------------------
extern int pass;                    // 0 before the passes, 1 and 2, 3 after
extern word pc;                     // address of the statement being assembled
extern word address;                // address shown on the line's listing row
extern word bytes;                  // number of object bytes of the statement
extern word obj[OBJ_SIZE];          // the statement's object bytes
extern int listhex;                 // the row shows the address and bytes
extern int eject;                   // the footer follows the row
extern int forwd;                   // forward reference or expression error seen
extern char errcode;                // the line's first error letter, or a blank
extern std::uint32_t errors;        // erroneous lines of the current pass
extern int cnt_line;                // line number in pass 2
extern char line[LINE_SIZE];        // the current source line as read
extern int line_len;                // where line's LF is; -1 before any line
extern char label[LINE_SIZE - 1];   // the statement's label without its colon
extern const OPCODE *opcod;         // the statement's mnemonic row, or null
extern TOKEN token;                 // the current token
inline int token_kind() {
    return kind_of(token.attr);
}
extern int set_zev;                 // device-selection state 0, 1 or 2
extern ZEV zev;                     // the selected device
extern int done;                    // ends the line loop of a pass
extern int PSUEDO_flag;             // the last statement dispatched was a pseudo-op
extern TEXTFILE *source;            // the file being read
extern TEXTFILE *filestk[4];        // input-file stack; only entry 0 is used
extern int filesp;                  // index of the current entry (always 0)
extern std::string arv, arl, arh;   // source, listing and object file names
extern std::string tempdir;         // directory prefix of the summary files
extern word pagelen;                // listing page length, always 0
extern char title[LINE_SIZE - 1];   // listing title, always empty
extern SYMBOL *sroot;               // root of the symbol tree
extern int index;                   // addresses recorded in addr_array
extern word addr_array[ADDR_SIZE];  // program-memory addresses recorded in pass 2

// --- what the statement reader keeps ----------------------------------------
// While keep_words is set (in the statement reader's pass 1, never in korva
// itself), the statement parser and the lexer keep every word of a line as
// they read it, in the order they read it, and the evaluator every value it
// yields. A word's text is the word as korva holds it: the bytes it drops
// (control bytes, 0x7F and above) are not in it, and it is cut at LINE_KEEP.
enum {
    W_LABEL = 1, // the label field's word, its colon dropped
    W_MNEMONIC,  // the mnemonic field's word
    W_DOTTED,    // the word after the dot of a dotted statement
    W_NAME,      // a user symbol, defined or not
    W_RESERVED,  // a register, a word operator or a named address
    W_NUMBER,    // a number as written, its base suffix included
    W_STRING,    // a quoted string's characters, without the quotes
    W_DEVICE     // the device name of a DEVICE statement
};
struct WORD_READ {
    int kind;           // W_LABEL .. W_DEVICE
    word attr, valu;    // the token's, for the lexer's words (W_NAME .. W_STRING); else 0
    int bad;            // the lexer raised an error on the word (D, U, a quote, S)
    std::uint32_t text; // where its text starts in words_text (a NUL follows it)
    std::uint32_t len;
};
struct VALUE_READ {
    word value; // what expr yielded
    int bad;    // the expression had an error or a name not defined yet: value is 0
};
extern int keep_words;
extern std::vector<WORD_READ> words_read;
extern std::vector<VALUE_READ> values_read;
extern std::string words_text;
extern std::size_t values_at_error; // values kept when the line's first error was raised
extern int label_defined;           // pass 1 entered the line's label into the symbol table
void keep_word(int kind, const char *text, word attr, word valu, int bad);
void keep_value(word value, int bad);

// The bound that a V broke, kept for the line's first error: what was checked,
// the value, and the range it had to lie in.
enum {
    LIM_NONE = 0,
    LIM_DATA_COUNT, // a DB or DW statement holds at most OBJ_SIZE bytes: value is the count
    LIM_DB_VALUE,   // a DB value: 0..0FFH, or 0FF80H..0FFFFH (a negative byte)
    LIM_DATA_END,   // a DB or DW statement starts at or below 0FFFH: value is its address
    LIM_ORG,        // ORG's address: the device's first address of program memory to 0FFFH
    LIM_DIRECT,     // a data-memory address: 0..0FFH
    LIM_IMMEDIATE   // an immediate: 0..7 (a bit number), 0..0FFH, or 0..0FFFH (X,#i12)
};
struct LIMIT_READ {
    int kind;
    word value, low, high;
};
extern LIMIT_READ limit_broken;
void keep_limit(int kind, word value, word low, word high);

// Puts every item above back to its start-up value (a fresh process has them
// so already; tests that run the assembler twice in one process use it).
void reset_state();

} // namespace korva

#endif
