// Reading what a korva run leaves: the console output, the listing (.prn)
// and the object file (.hex). Everything the server knows about a program's
// addresses, bytes, cycles, errors and symbols comes from here.
#ifndef KORVA_LSP_LISTING_H
#define KORVA_LSP_LISTING_H

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korva::lsp {

// A run of elements held by the Listing they belong to.
template <class T> struct Span {
    const T *data = nullptr;
    std::size_t count = 0;
    const T *begin() const { return data; }
    const T *end() const { return data + count; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T &operator[](std::size_t i) const { return data[i]; }
    const T &back() const { return data[count - 1]; }
    bool operator==(const std::vector<T> &v) const {
        return v.size() == count && std::equal(v.begin(), v.end(), data);
    }
};

// What the listing says about one source line (korva's line numbers start at 1).
// bytes, byte_addr and text point into the Listing that holds the line.
struct ListedLine {
    int line = 0;          // korva's line number
    char error = ' ';      // the error letter of the line
    int cycles = -1;       // -1 when the row shows none
    int address = -1;      // first row's address column, -1 when blank
    Span<unsigned> bytes;  // every byte of the line, continuation rows included
    Span<int> byte_addr;   // the address of each byte
    std::string_view text; // the text as the listing shows it (cut at its width)
};

struct ListedSymbol {
    std::string name;
    unsigned value = 0;
};

struct Listing {
    Listing() = default;
    Listing(Listing &&) = default;
    Listing &operator=(Listing &&) = default;
    Listing(const Listing &) = delete; // the lines point into its stores
    Listing &operator=(const Listing &) = delete;

    std::vector<ListedLine> lines;     // in source order, one per listed line
    std::vector<ListedSymbol> symbols; // the symbol list, in its order
    bool complete = false;             // the totals were found (the run got to its end)
    int total_bytes = -1;
    int error_count = -1;
    const ListedLine *find(int line) const; // by korva's line number, or null

    // What the lines' spans and texts point into: one allocation each for the
    // whole listing.
    std::vector<unsigned> byte_store;
    std::vector<int> addr_store;
    std::vector<char> text_store;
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
