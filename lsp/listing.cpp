#include "listing.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace korva::lsp {

namespace {

// The listing's fixed columns (0-based).
constexpr std::size_t kCyclesCol = 4;
constexpr std::size_t kAddrCol = 9;
constexpr std::size_t kBytesCol = 16;
constexpr std::size_t kTextCol = 28;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int hex_field(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return -1;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int d = hex_digit(s[at + i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool blank(std::string_view s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < s.size(); ++i)
        if (s[i] != ' ') return false;
    return true;
}

// The rows of text, each without its LF and the CR before it; views into text.
std::vector<std::string_view> split_rows(const std::string &text) {
    std::vector<std::string_view> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t lf = text.find('\n', at);
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        std::size_t cut = end;
        if (lf != std::string::npos && cut > at && text[cut - 1] == '\r') --cut;
        rows.push_back(std::string_view(text).substr(at, cut - at));
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return rows;
}

// One row of the listing that carries address columns.
struct ListingRow {
    char error = ' ';  // column 1: the line's error letter or a blank
    int cycles = -1;   // columns 5 to 9, -1 when blank
    int address = -1;  // columns 10 to 13, -1 when blank
    unsigned bytes[4]; // columns 17 to 28
    std::size_t nbytes = 0;
};

// The address columns of a row, or false when the row is not a listing row.
bool parse_row(std::string_view r, ListingRow &row) {
    if (r.size() < kTextCol) return false;
    row.error = r[0];
    if (!blank(r, 1, kCyclesCol)) return false;
    row.cycles = -1;
    if (!blank(r, kCyclesCol, kAddrCol)) {
        int v = 0;
        std::size_t i = kCyclesCol;
        if (r[i] < '0' || r[i] > '9') return false;
        while (i < kAddrCol && r[i] >= '0' && r[i] <= '9')
            v = v * 10 + (r[i++] - '0');
        row.cycles = v;
    }
    row.address = -1;
    if (!blank(r, kAddrCol, kBytesCol)) {
        row.address = hex_field(r, kAddrCol, 4);
        if (row.address < 0) return false;
    }
    row.nbytes = 0;
    for (std::size_t i = kBytesCol; i + 2 <= kTextCol; i += 3) {
        if (r[i] == ' ') break;
        int b = hex_field(r, i, 2);
        if (b < 0) return false;
        row.bytes[row.nbytes++] = static_cast<unsigned>(b);
    }
    return true;
}

// The rows of a text one at a time, as split_rows gives them.
struct Rows {
    const std::string &text;
    std::size_t at = 0;
    bool next(std::string_view &row) {
        if (at >= text.size()) return false;
        const char *base = text.data();
        const void *lf = std::memchr(base + at, '\n', text.size() - at);
        std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - base) : text.size();
        std::size_t cut = end;
        if (lf && cut > at && text[cut - 1] == '\r') --cut;
        row = std::string_view(base + at, cut - at);
        at = lf ? end + 1 : text.size();
        return true;
    }
};

} // namespace

const ListedLine *Listing::find(int line) const {
    auto it = std::lower_bound(lines.begin(), lines.end(), line,
                               [](const ListedLine &l, int n) { return l.line < n; });
    if (it == lines.end() || it->line != line) return nullptr;
    return &*it;
}

Listing read_listing(const std::string &prn) {
    Listing lst;
    // Every row but the last ends in an LF, holds at most four bytes, and its
    // text is a part of prn: the stores never grow past what is reserved here,
    // so the lines' spans and views stay where they point.
    std::size_t nrows = static_cast<std::size_t>(std::count(prn.begin(), prn.end(), '\n')) + 1;
    lst.lines.reserve(nrows);
    lst.byte_store.reserve(nrows * 4);
    lst.addr_store.reserve(nrows * 4);
    lst.text_store.reserve(prn.size());
    Rows rows{prn};
    std::string_view r;
    bool more = false;
    int line = 0;
    // Source rows: every row up to the empty row before the totals. A row
    // without text but with bytes continues the line before it (DB, DW); an
    // empty source line shows blanks in the address and byte columns.
    while ((more = rows.next(r))) {
        if (r.empty()) break;
        ListingRow row;
        if (!parse_row(r, row)) break; // a row cut short by a run that ended early
        bool continuation =
            r.size() == kTextCol && row.nbytes != 0 && !lst.lines.empty() && row.address >= 0;
        if (!continuation) {
            ListedLine l;
            l.line = ++line;
            l.error = row.error;
            l.cycles = row.cycles;
            l.address = row.address;
            l.bytes.data = lst.byte_store.data() + lst.byte_store.size();
            l.byte_addr.data = lst.addr_store.data() + lst.addr_store.size();
            std::string_view text = r.substr(kTextCol);
            l.text = std::string_view(lst.text_store.data() + lst.text_store.size(), text.size());
            lst.text_store.insert(lst.text_store.end(), text.begin(), text.end());
            lst.lines.push_back(l);
        }
        // A continuation row's bytes follow the line's own in the stores.
        ListedLine &l = lst.lines.back();
        for (std::size_t k = 0; k < row.nbytes; ++k) {
            lst.byte_store.push_back(row.bytes[k]);
            lst.addr_store.push_back((row.address + static_cast<int>(k)) & 0xFFFF);
        }
        l.bytes.count += row.nbytes;
        l.byte_addr.count += row.nbytes;
    }
    // Totals, from the row that ended the source rows.
    for (; more; more = rows.next(r)) {
        if (r.rfind("TOTAL BYTES :", 0) == 0)
            lst.total_bytes = std::atoi(std::string(r.substr(13)).c_str());
        else if (r.rfind("ERROR (S)   :", 0) == 0) {
            lst.error_count = std::atoi(std::string(r.substr(13)).c_str());
            lst.complete = true;
        } else if (!r.empty() && r[0] == '\f') {
            break;
        }
    }
    if (!lst.complete) return lst;
    // The symbol list: entries "hhhh   NAME" separated by tabs, up to the
    // closing form feed.
    while (rows.next(r)) {
        if (!r.empty() && r[0] == '\f') break;
        std::size_t at = 0;
        while (at < r.size()) {
            std::size_t tab = r.find('\t', at);
            std::string_view e =
                r.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
            int v = hex_field(e, 0, 4);
            if (v >= 0 && e.size() > 7) {
                std::size_t end = e.find(' ', 7);
                std::string name = std::string(
                    e.substr(7, end == std::string::npos ? std::string::npos : end - 7));
                if (!name.empty()) lst.symbols.push_back({name, static_cast<unsigned>(v)});
            }
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
    }
    return lst;
}

std::vector<ConsoleError> read_console(const std::string &out) {
    std::vector<ConsoleError> errs;
    for (std::string_view r : split_rows(out)) {
        if (r.rfind("ERROR ", 0) == 0) {
            std::size_t at = r.find(" - line ");
            if (at == std::string::npos) continue;
            std::size_t p = at + 8;
            while (p < r.size() && r[p] == ' ')
                ++p;
            int n = 0;
            bool digits = false;
            while (p < r.size() && r[p] >= '0' && r[p] <= '9') {
                n = n * 10 + (r[p++] - '0');
                digits = true;
                if (n > 100000000) break;
            }
            if (!digits || p + 3 > r.size() || r[p] != ':' || r[p + 1] != ' ') continue;
            ConsoleError e;
            e.line = n;
            e.letter = r[p + 2];
            std::size_t m = p + 3;
            if (m < r.size() && r[m] == ',') ++m;
            while (m < r.size() && r[m] == ' ')
                ++m;
            e.message = std::string(r.substr(m));
            errs.push_back(std::move(e));
        } else if (r.rfind("Fatal Error -- ", 0) == 0) {
            ConsoleError e;
            e.fatal = true;
            e.message = std::string(r.substr(15));
            errs.push_back(std::move(e));
        }
    }
    return errs;
}

std::map<unsigned, unsigned> read_hex(const std::string &hex) {
    std::map<unsigned, unsigned> mem;
    for (std::string_view r : split_rows(hex)) {
        if (r.size() < 11 || r[0] != ':') continue;
        int n = hex_field(r, 1, 2), addr = hex_field(r, 3, 4), type = hex_field(r, 7, 2);
        if (n < 0 || addr < 0 || type != 0 || r.size() < 11 + 2 * static_cast<std::size_t>(n))
            continue;
        for (int k = 0; k < n; ++k) {
            int b = hex_field(r, 9 + 2 * k, 2);
            if (b < 0) break;
            mem[(static_cast<unsigned>(addr) + k) & 0xFFFF] = static_cast<unsigned>(b);
        }
    }
    return mem;
}

} // namespace korva::lsp
