// korva: the pass driver, the statement parser, the pseudo-operations and the
// program-memory overlap check. The instruction encoder is in korva_encode.cpp.
#include "korva.h"

#include <cstdio>
#include <cstring>

#include "kveval.h"
#include "kvutil.h"
#include "version.h"

namespace korva {

// --- driver --------------------------------------------------------------------

static const char banner[] =
    "\nQUENDRIK\nZEVx Cross-Assembler V" KORVA_VERSION ", December 2026\n\n";

enum { MAX_STATUS = 254 }; // a run with errors never reads as clean or as fatal

// One source line of a pass. At the end of the input the line is listed as an
// END statement that carries error *. Reads and writes pc, bytes, line and the
// listing flags; in pass 2 counts cnt_line and hands the line to the outputs.
void one_line() {
    if (pass == 2) cnt_line++;
    errcode = ' ';
    if (newline()) {
        error('*');
        std::strcpy(line, "\tEND\n");
        line_len = 4;
        eject = 1;
        done = 1;
        listhex = 0;
        bytes = 0;
    } else {
        asm_line();
    }
    pc = static_cast<word>(pc + bytes);
    if (pass == 2) {
        lputs(PSUEDO_flag);
        for (word k = 0; k < bytes; k++) hputc(obj[k]);
    }
}

// Starts a pass over the source file filestk[0]: the device selection, the
// line loop, the error count and pc start again.
void begin_pass() {
    set_zev = 0;
    source = filestk[0];
    text_rewind(source);
    done = 0;
    pagelen = 0;
    filesp = 0;
    errors = 0;
    title[0] = '\0';
    pc = 0;
}

// The whole run: start-up, the two passes and the summary. Fatal errors end
// the process inside fatal_error with status 255.
int korva_main(int argc, char **argv) {
    if (argc == 2) tempdir = path_directory(argv[1]);
    std::fputs(banner, stdout);
    if (argc > 2) fatal_error("Extra Source File");
    if (argc < 2) fatal_error("No Source File Specified");

    std::string arg = argv[1];
    arv = arg + ".asm";
    arl = arg + ".prn";
    arh = arg + ".hex";
    hopen(arh);
    lopen(arl);
    std::printf("%s\n\n", arv.c_str());
    filestk[0] = text_open_read(arv);
    if (!filestk[0]) fatal_error("Source File Did Not Open");

    for (pass = 1; pass <= 2; pass++) {
        begin_pass();
        while (!done) one_line();
    }

    text_close(filestk[0]);
    lclose();
    hclose();
    if (errors != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "\n%u" KV_ERROR_COUNT "\n", static_cast<unsigned>(errors));
        write_summary("korverr.tmp", "a", text);
        std::fputs(text, stdout);
        write_summary("korvfin.tmp", "w", text + 1);
        return errors < MAX_STATUS ? static_cast<int>(errors) : MAX_STATUS;
    }
    std::fputs(KV_NO_ERRORS "\n", stdout);
    write_summary("korvfin.tmp", "w", KV_NO_ERRORS "\n");
    return 0;
}

// --- statement reader ----------------------------------------------------------

// Pass 1 over the file at path, as korva_main runs it, keeping each line's
// record and words. The state is put back to its start first (tempdir, the
// caller's, stays, and with again the symbol table), and the symbol table is
// left as pass 1 built it.
int read_statements(const std::string &path, std::vector<LINE_READ> &lines, int again) {
    std::string keep_dir = tempdir;
    SYMBOL *table = sroot;
    if (!again) free_symbols();
    reset_state();
    reset_eval();
    tempdir = keep_dir;
    if (again) sroot = table;
    lines.clear();
    filestk[0] = text_open_read(path);
    if (!filestk[0]) return -1;
    keep_words = 1;
    pass = 1;
    begin_pass();
    while (!done) {
        LINE_READ r = {};
        r.pc = pc;
        r.first_word = static_cast<std::uint32_t>(words_read.size());
        r.first_value = static_cast<std::uint32_t>(values_read.size());
        values_at_error = values_read.size();
        limit_broken = LIMIT_READ{};
        label_defined = 0;
        one_line();
        r.limit = limit_broken;
        r.error_value = static_cast<std::uint32_t>(values_at_error) - r.first_value;
        r.address = address;
        r.bytes = bytes;
        r.errcode = errcode;
        r.eof = errcode == '*'; /* raised only for the END the end of the input stands for */
        r.opcod = r.eof ? nullptr : opcod;
        r.label = label_defined;
        r.set_zev = set_zev;
        r.zev = zev;
        r.words = static_cast<std::uint32_t>(words_read.size()) - r.first_word;
        r.values = static_cast<std::uint32_t>(values_read.size()) - r.first_value;
        r.ends = done;
        lines.push_back(r);
    }
    keep_words = 0;
    pass = 3;
    text_close(filestk[0]);
    filestk[0] = source = nullptr;
    return 0;
}

// --- statement parser ----------------------------------------------------------

static int is_pseudo(const OPCODE *op) { return (op->attr & PSEUDO_OP) != 0; }

// The label field: column 1 starts a label, a blank or LF none, a dot a
// dotted statement. A label that is a reserved word or starts with no letter
// raises L (the rest of such a word is skipped). Returns the character that
// ended the field: a blank, LF or dot. Writes label.
static int label_field() {
    int c = popc(); /* column 1 */
    if (c == ' ' || c == '\n' || c == '.') {
        /* no label */
    } else if (is_alpha(static_cast<char>(c))) {
        int n = pops_from(label, static_cast<char>(c));
        if (label[n - 1] == ':') label[--n] = '\0';
        if (keep_words) keep_word(W_LABEL, label, 0, 0, 0);
        if (find_operator_word(label, n)) { /* a register, operator or named address */
            label[0] = '\0';
            error('L');
        }
    } else {
        error('L');
        while ((c = popc()) != ' ' && c != '\n') {
        }
    }
    return c;
}

// The mnemonic field after a label field that ended with c: sets opcod, or
// leaves it null for a line with no statement or a bad mnemonic (S or O; then
// three zero bytes keep the addresses in phase). A dotted statement's word is
// the mnemonic and moves the device-selection state. Writes opcod, token.sval,
// set_zev, listhex and bytes.
static void mnemonic_field(int c) {
    if (c == '.') { /* a dotted statement: the word after the dot is the mnemonic */
        pops(token.sval);
        if (keep_words && token.sval[0]) keep_word(W_DOTTED, token.sval, 0, 0, 0);
        opcod = find_code(token.sval);
        if (!opcod) {
            error('O');
            set_zev = 0;
        } else if (set_zev == 0) {
            set_zev = 2;
        } else {
            error('X');
        }
        return;
    }
    int m = first_nonblank();
    if (m == '\n') return;
    if (!is_alpha(static_cast<char>(m))) {
        error('S');
    } else {
        opcod = find_code_word(token.sval, pops_from(token.sval, static_cast<char>(m)));
        if (keep_words) keep_word(W_MNEMONIC, token.sval, 0, 0, 0);
        if (!opcod) error('O');
    }
    if (!opcod) { /* three zero bytes keep the addresses in phase */
        listhex = 1;
        bytes = 3;
    }
}

// The statement of opcod: dispatch by the device-selection state, the overlap
// check, and the check that nothing but blanks follows the operands.
static void statement() {
    listhex = 1;
    if (is_pseudo(opcod) && (set_zev == 1 || set_zev == 2)) {
        PSUEDO_flag = 1;
        pseudo_op();
    } else if (set_zev == 1) {
        PSUEDO_flag = 0;
        normal_op();
    } else if (set_zev == 0) {
        error('X');
    } /* an instruction in state 2 is ignored */

    if ((!is_pseudo(opcod) || opcod->valu == PS_ORG) && pass == 2) move_check_addr(index);
    index = store_addr(index);
    int c;
    while ((c = popc()) != '\n')
        if (c != ' ') error('T');
}

// Assembles one line: label field, mnemonic field, then the statement, or
// for a line without one the label alone. Writes address, bytes, obj,
// listhex, forwd, eject, label, opcod, set_zev, PSUEDO_flag, index and source.
void asm_line() {
    address = pc;
    bytes = 0;
    listhex = forwd = eject = 0;
    obj[0] = obj[1] = obj[2] = 0;
    label[0] = '\0';
    opcod = nullptr;
    if (!empty_line()) { /* else blanks and a comment at most: no label, no mnemonic */
        mnemonic_field(label_field());
        if (opcod) {
            statement();
        } else {
            do_label();
            flush();
        }
    }
    source = filestk[filesp];
}

// Pass 2's side of a definition: the label's node, marked reached; null, with
// P raised, for a label that pass 1 did not define.
static SYMBOL *reach_label() {
    SYMBOL *sp = find_symbol(label);
    if (!sp) {
        error('P');
        return nullptr;
    }
    sp->attr = SYM_REACHED;
    return sp;
}

// Defines the label at pc in pass 1, or confirms it in pass 2: a different
// value raises M, a label missing from the table P. Writes listhex.
void do_label() {
    if (label[0] == '\0') return;
    listhex = 1;
    if (pass == 1) {
        SYMBOL *sp = new_symbol(label);
        label_defined = 1;
        if (sp->attr == 0) {
            sp->attr = SYM_PENDING;
            sp->valu = pc;
        }
    } else {
        SYMBOL *sp = reach_label();
        if (sp && sp->valu != pc) error('M');
    }
}

void flush() {
    while (popc() != '\n') {
    }
}

void s_error() {
    error('S');
    obj[0] = obj[1] = obj[2] = 0;
}

// --- pseudo-operations -----------------------------------------------------------

// Appends one data byte. A statement keeps at most OBJ_SIZE bytes; a byte past
// them raises V and is dropped, so the statement has the same length in both
// passes. Returns 1 when the byte was stored.
static int put_data(word v) {
    if (bytes >= OBJ_SIZE) {
        keep_limit(LIM_DATA_COUNT, bytes, 0, OBJ_SIZE);
        error('V');
        return 0;
    }
    obj[bytes] = v & 0xFF;
    return 1;
}

// DB: bytes, and strings followed by a comma or the end of the line as one
// byte per character; values 0..255 and 0xFF80..0xFFFF.
static void pseudo_db() {
    do_label();
    for (;;) {
        lex();
        word v = 0;
        if (token_kind() != T_COMMA) {
            if (token.attr == T_STRING) {
                trash();
                int c = popc();
                pushc(static_cast<char>(c)); /* looked at, not taken */
                if (c == ',' || c == '\n') {
                    for (const char *s = token.sval; *s; s++)
                        if (put_data(static_cast<unsigned char>(*s))) bytes++;
                    lex();
                    if (token_kind() == T_COMMA) continue;
                    return;
                }
            }
            unlex();
            v = expr();
            if (v > 0xFF && v < 0xFF80) {
                keep_limit(LIM_DB_VALUE, v, 0xFF80, 0xFF);
                error('V');
                v = 0;
            }
        }
        if (put_data(v)) {
            if (pc > 0xFFF) {
                keep_limit(LIM_DATA_END, pc, 0, PM_LAST);
                error('V');
            }
            bytes++;
        }
        if (token_kind() != T_COMMA) return;
    }
}

// DW: words, low byte first; the statement's first two addresses must lie at
// or below 0xFFF, for every word of the list.
static void pseudo_dw() {
    do_label();
    for (;;) {
        lex();
        word v = 0;
        if (token_kind() != T_COMMA) {
            unlex();
            v = expr();
        }
        if (put_data(v & 0xFF)) bytes++;
        if (put_data(v >> 8)) bytes++;
        word end = static_cast<word>(pc + 2);
        for (word a = pc; a < end; a++)
            if (a > 0xFFF) {
                keep_limit(LIM_DATA_END, a, 0, PM_LAST);
                error('V');
            }
        if (token_kind() != T_COMMA) return;
    }
}

// END: ends the pass; in pass 2 an operand becomes the listed address and cuts
// the pending hex record.
static void pseudo_end() {
    do_label();
    eject = done = 1;
    if (pass != 2) return;
    lex();
    if (token_kind() != T_EOL) {
        unlex();
        address = expr();
        hseek(address);
    }
}

// EQU: defines the label with the expression's value in pass 1 and confirms it
// in pass 2.
static void pseudo_equ() {
    if (label[0] == '\0') {
        error('L');
        return;
    }
    if (pass == 1) {
        SYMBOL *sp = new_symbol(label);
        label_defined = 1;
        if (sp->attr != 0) return; /* defined before: the expression is not read */
        sp->attr = SYM_PENDING;
        address = expr();
        if (!forwd) sp->valu = address;
    } else {
        SYMBOL *sp = reach_label();
        if (!sp) return;
        address = expr();
        if (forwd) error('P');
        if (sp->valu != address) error('M');
    }
}

// ORG: moves pc unless the expression has a forward reference or an error.
static void pseudo_org() {
    word v = expr();
    if (forwd) {
        error('P');
    } else {
        pc = address = v;
        if (pc < zev.addr || pc > 0xFFF) {
            keep_limit(LIM_ORG, pc, zev.addr, PM_LAST);
            error('V');
        }
        if (pass == 2) hseek(pc);
    }
    do_label();
}

// DEVICE: selects the device by name in any letter case; the record is set in
// pass 1 only. pc moves to zev.addr in every case.
static void pseudo_device() {
    static char val[WORD_SIZE];
    pops(val);
    if (keep_words && val[0]) keep_word(W_DEVICE, val, 0, 0, 0);
    const DEVICE *dev = find_device(val); /* any letter case */
    if (dev) {
        if (pass == 1) zev = dev->zev;
        set_zev = 1;
    } else {
        error('L');
        set_zev = 0;
    }
    pc = address = zev.addr;
}

void pseudo_op() {
    switch (opcod->valu) {
    case PS_DB: pseudo_db(); break;
    case PS_DW: pseudo_dw(); break;
    case PS_END: pseudo_end(); break;
    case PS_EQU: pseudo_equ(); break;
    case PS_ORG: pseudo_org(); break;
    case PS_DEVICE: pseudo_device(); break;
    }
}

// --- program-memory overlap check -------------------------------------------------
//
// The check compares an instruction's addresses with the first msize recorded
// addresses, in the order they were recorded, a recorded 0 ending the scan; for
// each recorded address the statement's addresses are tried in ascending order
// and the first one out of range (V) or equal (M) decides. Only the first
// recorded address can meet the range test before an equal one, so the scan
// reduces to that address and a lookup of the statement's addresses among the
// scanned ones: first_pos[a] is 1 + the position where a was first recorded.

static word first_pos[0x10000];
static int zero_at = ADDR_SIZE; // position of the first recorded 0

// Records the statement's byte addresses in pass 2 and returns the new count;
// addresses past addr_array's ADDR_SIZE entries are not recorded.
int store_addr(int index) {
    if (pass == 1) return index;
    word end = static_cast<word>(pc + bytes);
    for (word a = pc; a < end && index < ADDR_SIZE; a++) {
        addr_array[index] = a;
        if (!first_pos[a]) first_pos[a] = static_cast<word>(index + 1);
        if (a == 0 && zero_at > index) zero_at = index;
        index++;
    }
    return index;
}

// Raises V for an address outside program memory or M for one that has
// received a byte before, as the scan of the first recorded addresses finds
// them. Reads pc, bytes, zev, addr_array.
void move_check_addr(int indx1) {
    int n = indx1;
    if (n > zev.msize) n = zev.msize;
    if (n > zero_at) n = zero_at;
    if (n <= 0) return;
    word end = static_cast<word>(pc + bytes);
    for (word j = pc; j < end; j++) {
        if (j < zev.addr || j > 0xFFF) {
            error('V');
            return;
        }
        if (j == addr_array[0]) {
            error('M');
            return;
        }
    }
    for (word j = pc; j < end; j++)
        if (first_pos[j] != 0 && first_pos[j] - 1 < n) {
            error('M');
            return;
        }
}

void reset_overlap() {
    std::memset(first_pos, 0, sizeof first_pos);
    zero_at = ADDR_SIZE;
}

} // namespace korva
