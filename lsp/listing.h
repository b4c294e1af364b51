// Reading what a korva run leaves: the console output, the listing (.prn)
// and the object file (.hex). Everything the server knows about a program's
// addresses, bytes, cycles, errors and symbols comes from here.
#ifndef KORVA_LSP_LISTING_H
#define KORVA_LSP_LISTING_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korva::lsp {

// One row of the listing that carries address columns.
struct ListingRow {
    char error = ' ';            // column 1: the line's error letter or a blank
    int cycles = -1;             // columns 5 to 9, -1 when blank
    int address = -1;            // columns 10 to 13, -1 when blank
    std::vector<unsigned> bytes; // columns 17 to 28
};

// What the listing says about one source line (korva's line numbers start at 1).
struct ListedLine {
    int line = 0;                // korva's line number
    char error = ' ';            // the error letter of the line
    int cycles = -1;             // -1 when the row shows none
    int address = -1;            // first row's address column, -1 when blank
    std::vector<unsigned> bytes; // every byte of the line, continuation rows included
    std::vector<int> byte_addr;  // the address of each byte
    std::string text;            // the text as the listing shows it (cut at its width)
};

struct ListedSymbol {
    std::string name;
    unsigned value = 0;
};

struct Listing {
    std::vector<ListedLine> lines;     // in source order, one per listed line
    std::vector<ListedSymbol> symbols; // the symbol list, in its order
    bool complete = false;             // the totals were found (the run got to its end)
    int total_bytes = -1;
    int error_count = -1;
    const ListedLine *find(int line) const; // by korva's line number, or null
};

// Reads the listing's bytes. Rows end in LF (a CR before it is dropped); a
// lone CR inside a row is part of the source text.
Listing read_listing(const std::string &prn);

struct ConsoleError {
    int line = 0;      // korva's line number, 0 for a fatal error naming no line
    char letter = ' '; // ' ' for a fatal error
    std::string message;
    bool fatal = false;
};

// The ERROR and Fatal Error lines of korva's standard output, in order.
std::vector<ConsoleError> read_console(const std::string &out);

// The data bytes of an Intel HEX text by address (malformed records skipped).
std::map<unsigned, unsigned> read_hex(const std::string &hex);

} // namespace korva::lsp

#endif
