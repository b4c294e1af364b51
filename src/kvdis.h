// kvdis: the disassembler korva-dis. Reads an Intel HEX file and writes a
// korva source that assembles back to the same bytes at the same addresses
// (and, for a file that korva wrote, to the same file).
#ifndef KORVA_KVDIS_H
#define KORVA_KVDIS_H

#include <map>
#include <string>
#include <vector>

#include "kvutil.h"
#include "state.h"

namespace korva {

// Operand layouts: how the bytes after the opcode read and how they are written.
enum LAYOUT {
    L_NONE,  // NOP
    L_A,     // RLC A
    L_X,     // INC X
    L_A_XI,  // LD A,[X]
    L_A_I,   // LD A,#i            op i
    L_A_M,   // LD A,M             op M
    L_A_IX,  // LD A,[#d,X]        op d
    L_M,     // INC M              op M
    L_M_I,   // LD M,#i            op M i
    L_M_M,   // LD M1,M2           op M2 M1
    L_X_I12, // LD X,#i12          op low high
    L_REL,   // JP target          0xC0 OR code
    L_ADDR,  // JMP addr           op low high
    L_IX,    // JMP [#d,X]         op d
    L_B_M,   // SBIT b,M           (op OR b) M
    L_B_A,   // IFBIT b,A          op OR b
    L_B_XI,  // SBIT b,[X]         op OR b
    L_COUNT
};

// The length in bytes of an instruction of that layout.
int layout_len(int layout);

// The layout of a mnemonic's table value, by its instruction class.
int table_value_layout(const OPCODE &row);

// The forms that are not a table value: opcode, mnemonic, layout, iset-1 only.
struct NAMED {
    word op;
    const char *mnemonic;
    int layout;
    int iset1;
};

enum { N_NAMED = 45 }; // the definition in kvdis.cpp must agree
extern const NAMED named_forms[N_NAMED];

// The image comes from korva's own Intel HEX reader (read_hex in kvutil.h),
// the device from find_device there.

// A warning about the image, with the line of the record it concerns.
struct DISWARN {
    int line;
    std::string msg;
};

// Addresses first to last (inclusive) that hold data: their bytes become DB lines
// and no instruction reaches into them.
struct DATARANGE {
    word first, last;
};

// The korva source for img on dev; name is the input's name for the header.
std::string disassemble(const HEXIMAGE &img, const DEVICE &dev, const std::string &name,
                        std::vector<DISWARN> &warnings,
                        const std::vector<DATARANGE> &data = std::vector<DATARANGE>());

// The whole korva-dis run; returns the exit status 0, 1 (bad input) or 2
// (bad usage).
int kvdis_main(int argc, char **argv);

} // namespace korva

#endif
