// The playground's readers: what a run of korva left, read by korva's own
// readers (lsp/result.h's read_run over the console, the listing and the
// object file), and the statements of the source, read by korva's own pass 1
// (korva.h's read_statements), handed out as tables of 32-bit numbers through
// C functions. The page's module exports them (web/CMakeLists.txt) and
// web/korva-run.js calls them in an instance of the module that never runs
// korva's main; the native tool tests/web/readers_json.cpp calls the same
// functions, compiled natively, so that a test can hold the page's readings
// against the native korva's outputs.
//
// A read takes its inputs from slots (kv_input), empties every table and
// fills those it reads. A table is a list of rows of the fields that
// kv_table_fields names, in that order; a field named X with a field X_len
// after it is a string of the text store (kv_text: its offset there, -1 for
// none). The fields start, at and fatal_at are offsets into an input: a row
// of the listing, a line of the console.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readers.h"

#include "korva.h"
#include "kvutil.h"
#include "result.h"
#include "state.h"

namespace korva::web {
namespace {

std::string inputs[KV_SLOTS];

enum Table {
    T_RUN,
    T_ERRORS,
    T_LISTING,
    T_LINES,
    T_ROWS,
    T_PROGRAM,
    T_SOURCE,
    T_STATEMENTS,
    T_DEVICES,
    T_LAYOUT,
    T_COUNT
};

// clang-format off
constexpr const char *kNames[T_COUNT] = {
    "run", "errors", "listing", "lines", "rows", "program", "source", "statements", "devices",
    "layout"};
constexpr const char *kFields[T_COUNT] = {
    // run (one row): the run left no verdict of korva's (failed, with the
    // sentence that says so); a fatal error, its message, the line it stands
    // on and its console line; the object file was read whole (or the
    // problem).
    ("failed,failure,failure_len,fatal,fatal_message,fatal_message_len,fatal_line,fatal_at,"
     "hex_read,hex_problem,hex_problem_len"),
    // errors: the console's ERROR lines, in order: the line each names.
    "line,at",
    // listing (one row): its footer is there, and the footer's figures.
    "complete,total_bytes,error_count",
    // lines: each line the listing lists, in order (line k is the table's row k - 1).
    "line,error,cycles,address,nbytes,first_row,rows",
    // rows: the rows of those lines, in order.
    "start,len",
    // program: the object file's bytes in its order, each with the line that
    // wrote it (0 where the listing has no such byte).
    "address,value,line",
    // source (one row): its statements were read (1), not for a source over
    // limit bytes (0), or the file did not open (-1); the device they select
    // (the devices table's row, -1 for none).
    "read,device,limit",
    // statements: each line read, in order: its statement is data (DB, DW),
    // and the label in force there (the last one defined at an address, up
    // to this line).
    "data,label,label_len",
    // devices: each device, in the order of korva's table.
    "name,name_len,start,end,size",
    // layout: the listing's columns.
    "col_error,col_text"};
// clang-format on

constexpr std::size_t fields_of(const char *s) {
    std::size_t n = 1;
    for (; *s; s++)
        n += *s == ',';
    return n;
}

std::vector<std::int32_t> tables[T_COUNT];
std::string text;

// A source larger than this is not read for its statements: korva's pass 1
// ends the process when its symbol table runs out of memory.
constexpr std::size_t kStatementLimit = std::size_t{8} << 20;

// Appends a row to table t, one value for each of its fields.
template <Table t, typename... V> void put(V... v) {
    static_assert(sizeof...(V) == fields_of(kFields[t]), "a row has a value for each field");
    (tables[t].push_back(static_cast<std::int32_t>(v)), ...);
}

std::int32_t put_text(const std::string &s) {
    std::int32_t at = static_cast<std::int32_t>(text.size());
    text += s;
    return at;
}

void clear() {
    for (std::vector<std::int32_t> &t : tables)
        t.clear();
    text.clear();
}

int is_pseudo(const OPCODE *op, word index) {
    return op && (op->attr & PSEUDO_OP) && op->valu == index;
}

int device_index(const ZEV &z) {
    for (int k = 0; k < DEVICE_COUNT; k++)
        if (devices[k].zev.addr == z.addr && devices[k].zev.iset == z.iset &&
            devices[k].zev.msize == z.msize)
            return k;
    return -1;
}

} // namespace
} // namespace korva::web

using namespace korva;
using namespace korva::web;

extern "C" {

char *kv_input(int slot, std::uint32_t size) {
    if (slot < 0 || slot >= KV_SLOTS) return nullptr;
    inputs[slot].assign(size, '\0');
    return &inputs[slot][0];
}

int kv_read_run(int exited, int status) {
    clear();
    lsp::RunOutputs o;
    o.source_name = inputs[KV_NAME];
    o.exited = exited != 0;
    o.status = status;
    o.console = inputs[KV_CONSOLE];
    o.listing = inputs[KV_LISTING];
    o.hex = inputs[KV_HEX];
    std::size_t korva_lines = 1;
    for (char c : inputs[KV_SOURCE])
        korva_lines += c == '\n';
    lsp::RunFacts f = lsp::read_run(std::move(o), korva_lines);

    std::int32_t failure = -1, failure_len = 0;
    std::size_t fatal_line = 0;
    for (const lsp::RunDiagnostic &d : f.diagnostics) {
        if (d.kind == lsp::RunDiagnostic::Failure) {
            failure = put_text(d.message);
            failure_len = static_cast<std::int32_t>(d.message.size());
        } else if (d.kind == lsp::RunDiagnostic::Fatal) {
            fatal_line = d.line;
        }
    }
    std::int32_t problem = f.hex_problem.empty() ? -1 : put_text(f.hex_problem);
    const CONSOLE &c = f.console;
    std::int32_t fatal_message = c.fatal ? put_text(c.fatal_message) : -1;
    put<T_RUN>(f.failed, failure, failure_len, f.fatal, fatal_message, c.fatal_message.size(),
               fatal_line, c.fatal ? static_cast<long>(c.fatal_at) : -1L, f.hex_read, problem,
               f.hex_problem.size());
    for (const CONSOLE_ERROR &e : c.errors)
        put<T_ERRORS>(e.line, e.at);

    const LISTING &l = f.listing;
    put<T_LISTING>(l.complete, l.total_bytes, l.error_count);
    for (const LISTED_LINE &ln : l.lines)
        put<T_LINES>(ln.line, static_cast<unsigned char>(ln.error), ln.cycles, ln.address,
                     ln.nbytes, ln.first_row, ln.rows);
    for (const LISTED_ROW &r : l.rows)
        put<T_ROWS>(r.start, r.len);
    for (const lsp::ProgramByte &b : f.program)
        put<T_PROGRAM>(b.address, b.value, b.line);
    return 0;
}

int kv_read_statements() {
    clear();
    const std::string &source = inputs[KV_SOURCE];
    if (source.size() > kStatementLimit) {
        put<T_SOURCE>(0, -1, kStatementLimit);
        return 0;
    }
    tempdir = inputs[KV_DIR];
    std::string path = tempdir + "korva-read.asm";
    std::vector<LINE_READ> lines;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(source.data(), 1, source.size(), f) == source.size();
    if (f && std::fclose(f) != 0) ok = false;
    ok = ok && read_statements(path, lines) == 0;
    std::remove(path.c_str());
    if (!ok) {
        put<T_SOURCE>(-1, -1, kStatementLimit);
        return 0;
    }
    put<T_SOURCE>(1, lines.empty() ? -1 : device_index(lines.back().zev), kStatementLimit);
    std::int32_t label = -1;
    std::uint32_t label_len = 0;
    for (const LINE_READ &r : lines) {
        if (r.label && !is_pseudo(r.opcod, PS_EQU)) {
            for (std::uint32_t k = r.first_word; k < r.first_word + r.words; k++) {
                const WORD_READ &w = words_read[k];
                if (w.kind != W_LABEL) continue;
                label = put_text(words_text.substr(w.text, w.len));
                label_len = w.len;
                break;
            }
        }
        put<T_STATEMENTS>(is_pseudo(r.opcod, PS_DB) || is_pseudo(r.opcod, PS_DW), label, label_len);
    }
    return 0;
}

int kv_read_constants() {
    clear();
    for (const DEVICE &d : devices)
        put<T_DEVICES>(put_text(d.name), std::strlen(d.name), d.zev.addr, PM_LAST, d.zev.msize);
    put<T_LAYOUT>(COL_ERROR, COL_TEXT);
    return 0;
}

int kv_tables() {
    return T_COUNT;
}
const char *kv_table_name(int t) {
    return t >= 0 && t < T_COUNT ? kNames[t] : "";
}
const char *kv_table_fields(int t) {
    return t >= 0 && t < T_COUNT ? kFields[t] : "";
}
std::uint32_t kv_table_rows(int t) {
    if (t < 0 || t >= T_COUNT) return 0;
    return static_cast<std::uint32_t>(tables[t].size() / fields_of(kFields[t]));
}
const std::int32_t *kv_table_data(int t) {
    return t >= 0 && t < T_COUNT ? tables[t].data() : nullptr;
}
const char *kv_text() {
    return text.data();
}
std::uint32_t kv_text_size() {
    return static_cast<std::uint32_t>(text.size());
}

} // extern "C"
