// The playground's readers: what a run of korva left, read by korva's own
// readers (lsp/result.h's read_run over the console, the listing and the
// object file), and the statements of the source, read by korva's own pass 1
// (korva.h's read_statements, as the server's index holds them: index.h),
// handed out as tables of 32-bit numbers through C functions. Over the same
// readings, the language server's logic as it is (lsp/): the diagnostics with
// the detail korva's messages leave out
// (features/diagnostics.h, detail.h), the room a program takes (room.h), the
// symbols (features/navigation.h), hover and completion (features/hover.h,
// features/completion.h) on a snapshot of the text and the last run. The
// page's module exports them (web/CMakeLists.txt) and web/korva-run.js calls
// them in an instance of the module that never runs korva's main; the native tool
// tests/web/readers_json.cpp calls the same functions, compiled natively, so that a test can hold
// the page's readings against the native korva's outputs.
//
// A read takes its inputs from slots (kv_input), empties every table and
// fills those it reads. A table is a list of rows of the fields that
// kv_table_fields names, in that order; a field named X with a field X_len
// after it is a string of the text store (kv_text: its offset there, -1 for
// none). The fields start, at and fatal_at are offsets into an input: a row
// of the listing, a line of the console. A place in the text is a line
// (korva's: the text split at LF) and a column in UTF-16 code units, as the
// page's editor counts them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readers.h"

#include "features/completion.h"
#include "features/diagnostics.h"
#include "features/hover.h"
#include "features/navigation.h"
#include "korva.h"
#include "kvutil.h"
#include "result.h"
#include "room.h"
#include "snapshot.h"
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
    T_BYTES,
    T_DIAGNOSTICS,
    T_ROOM,
    T_SYMBOLS,
    T_HOVER,
    T_COMPLETION,
    T_COUNT
};

// clang-format off
constexpr const char *kNames[T_COUNT] = {
    "run", "errors", "listing", "lines", "rows", "program", "source", "statements", "devices",
    "layout", "bytes", "diagnostics", "room", "symbols", "hover", "completion"};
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
    // lines: each line the listing lists, in order (line k is the table's row
    // k - 1); its bytes are the bytes table's from first_byte.
    "line,error,cycles,address,nbytes,first_row,rows,first_byte",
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
    "col_error,col_text",
    // bytes: the bytes the listing's lines carry, line after line.
    "value",
    // diagnostics: what the language server publishes for the run (its
    // severity, 1 error to 3 information; its source, 0 korva, 1 the
    // server's own warning; korva's letter or the warning's name; korva's
    // message, with the detail after ": " where there is one), from one
    // place of the text to another; the line it refers to and what that is.
    ("severity,source,code,code_len,message,message_len,from_line,from_col,to_line,to_col,"
     "related,related_text,related_text_len"),
    // room (one row): the device's program memory and what the object file
    // takes of it, and the sentence of the server's lens.
    "first,last,capacity,used,free,gap_first,gap_size,twice,outside,title,title_len",
    // symbols: each symbol the text defines, in text order: an EQU (1) or a
    // label, the value the run's listing gives it (-1 for none), the line
    // and the columns of its definition, the uses of it elsewhere.
    "name,name_len,equ,value,line,col,end_col,references",
    // hover (none or one row): the text, the word it is about (from_line 0
    // for none), its kind (korva::W_LABEL ...) and its text.
    "text,text_len,from_line,from_col,to_line,to_col,kind,word,word_len",
    // completion: the words that fit where the cursor is, their kind
    // (lsp::CompletionEntry::Kind) and detail.
    "label,label_len,kind,detail,detail_len"};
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

// The last run read (kv_read_run), its text's index once kv_read_source has
// read it, and the text that hover and completion answer about (kv_set_text).
lsp::RunResult last_run;
bool have_run = false;
lsp::Text now_text;
std::shared_ptr<const lsp::SourceIndex> now_index;
const std::string kName = "prog";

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

int device_index(const ZEV &z) {
    for (int k = 0; k < DEVICE_COUNT; k++)
        if (devices[k].zev.addr == z.addr && devices[k].zev.iset == z.iset &&
            devices[k].zev.msize == z.msize)
            return k;
    return -1;
}

// A place of the text: korva's line and the column in UTF-16 code units.
struct Place {
    std::size_t line, col;
};

Place place_of(const lsp::Text &t, std::size_t offset) {
    offset = std::min(offset, t.bytes().size());
    std::size_t k = t.korva_line_of(offset);
    std::size_t col = 0;
    for (std::size_t i = t.korva_start(k); i < offset; i++) {
        unsigned char b = static_cast<unsigned char>(t.bytes()[i]);
        if ((b & 0xC0) != 0x80) col += b >= 0xF0 ? 2 : 1;
    }
    return {k, col};
}

std::size_t offset_of(const lsp::Text &t, std::size_t line, std::size_t col) {
    line = std::max<std::size_t>(1, std::min(line, t.korva_lines()));
    std::size_t i = t.korva_start(line);
    std::size_t end = line < t.korva_lines() ? t.korva_start(line + 1) - 1 : t.bytes().size();
    for (std::size_t units = 0; i < end && units < col;) {
        unsigned char b = static_cast<unsigned char>(t.bytes()[i]);
        units += b >= 0xF0 ? 2 : 1;
        for (i++; i < end && (static_cast<unsigned char>(t.bytes()[i]) & 0xC0) == 0x80;)
            i++;
    }
    return i;
}

// Writes source where the statement reader reads it; false when it cannot.
bool write_source(const std::string &path, const std::string &source) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(source.data(), 1, source.size(), f) == source.size();
    if (f && std::fclose(f) != 0) ok = false;
    return ok;
}

std::string reader_path() {
    tempdir = inputs[KV_DIR];
    return tempdir + "korva-read.asm";
}

// The statements' tables of korva's reading of source (see kv_read_statements).
void put_statements(const std::string &source, const lsp::SourceIndex &ix) {
    if (source.size() > kStatementLimit) {
        put<T_SOURCE>(0, -1, kStatementLimit);
        return;
    }
    if (!ix.problem.empty()) {
        put<T_SOURCE>(-1, -1, kStatementLimit);
        return;
    }
    put<T_SOURCE>(1, ix.lines.empty() ? -1 : device_index(ix.lines.back().zev), kStatementLimit);
    std::int32_t label = -1;
    std::uint32_t label_len = 0;
    for (const lsp::Line &l : ix.lines) {
        const lsp::Word *w = l.label >= 0 ? &ix.words[static_cast<std::size_t>(l.label)] : nullptr;
        if (w && w->kind == W_LABEL && !l.is_pseudo(PS_EQU)) {
            label = put_text(std::string(ix.text(*w)));
            label_len = w->len;
        }
        put<T_STATEMENTS>(l.is_pseudo(PS_DB) || l.is_pseudo(PS_DW), label, label_len);
    }
}

// The diagnostics the server publishes for the last run (its index read):
// korva's errors with their detail, and the server's warnings. Its hints
// (labels nothing uses, a JMP that JP would reach) are the editor's to
// dim; the page has no such marks and leaves them out.
void put_diagnostics() {
    lsp::WarningSwitches on;
    on.unused_label = false;
    on.short_jump = false;
    for (const lsp::DiagnosticInfo &d : lsp::run_diagnostics(last_run, on)) {
        Place a = place_of(last_run.text, d.span.begin), z = place_of(last_run.text, d.span.end);
        std::size_t related_line = 0;
        std::string related_text;
        if (!d.related.empty()) {
            related_line = place_of(last_run.text, d.related.front().span.begin).line;
            related_text = d.related.front().message;
        }
        // The texts go to the store in the fields' order (an argument list
        // has none).
        std::int32_t code = put_text(d.code), message = put_text(d.message);
        std::int32_t related = put_text(related_text);
        put<T_DIAGNOSTICS>(d.severity, d.source == "korva" ? 0 : 1, code, d.code.size(), message,
                           d.message.size(), a.line, a.col, z.line, z.col, related_line, related,
                           related_text.size());
    }
}

void put_room(const lsp::SourceIndex &ix) {
    int dev = ix.problem.empty() && !ix.lines.empty() ? device_index(ix.lines.back().zev) : -1;
    lsp::Room r = lsp::room_of(last_run.facts.program, devices[dev < 0 ? 0 : dev]);
    std::string title = lsp::room_title(r);
    put<T_ROOM>(r.first, r.last, r.capacity, r.used, r.free, r.gap_first, r.gap_size, r.twice,
                r.outside.size(), put_text(title), title.size());
}

lsp::Snapshot snapshot_of(const lsp::Text &t, const lsp::SourceIndex &ix) {
    bool stale = !have_run || t.bytes() != last_run.text.bytes();
    return lsp::Snapshot{kName, t, ix, have_run ? &last_run : nullptr, stale};
}

void put_symbols(const lsp::Snapshot &s) {
    // The uses of each name, in one pass over the words.
    std::unordered_map<std::string_view, std::size_t> uses;
    for (const lsp::Word &w : s.index.words)
        if (w.kind != W_LABEL && s.index.is_symbol(w)) uses[s.index.text(w)]++;
    for (const lsp::SymbolEntry &e : lsp::document_symbols(s)) {
        korva::word v = 0;
        long value = s.run && s.run->value_of(e.name, v) ? static_cast<long>(v) : -1L;
        auto refs = uses.find(e.name);
        Place a = place_of(s.text, e.word.begin), z = place_of(s.text, e.word.end);
        put<T_SYMBOLS>(put_text(e.name), e.name.size(), e.equ, value, a.line, a.col, z.col,
                       refs == uses.end() ? 0 : refs->second);
    }
}

// korva's reading of t, or an empty index that says why there is none.
std::shared_ptr<const lsp::SourceIndex> index_of(const lsp::Text &t) {
    auto ix = std::make_shared<lsp::SourceIndex>();
    if (t.bytes().size() > kStatementLimit) {
        ix->problem = "The page does not read the statements of a source over " +
                      std::to_string(kStatementLimit >> 20) + " MiB.";
        return ix;
    }
    std::string path = reader_path();
    if (write_source(path, t.bytes()))
        *ix = lsp::read_index(path, t);
    else
        ix->problem = "The page could not read the statements.";
    std::remove(path.c_str());
    return ix;
}

// The hover at offset at of the snapshot's text.
void put_hover(const lsp::Snapshot &s, std::size_t at) {
    std::optional<lsp::HoverInfo> h = lsp::hover(s, at);
    if (!h) return;
    Place a{0, 0}, z{0, 0};
    int kind = 0;
    std::string word;
    if (h->word) {
        a = place_of(s.text, h->word->begin);
        z = place_of(s.text, h->word->end);
        int w = s.index.word_at(h->word->begin);
        if (w >= 0) {
            kind = s.index.words[static_cast<std::size_t>(w)].kind;
            word = std::string(s.index.text(w));
        }
    }
    std::int32_t at_text = put_text(h->text), at_word = put_text(word);
    put<T_HOVER>(at_text, h->text.size(), a.line, a.col, z.line, z.col, kind, at_word, word.size());
}

// Empties the tables and calls f(snapshot, offset) at korva's line and the
// UTF-16 column of the text hover and completion answer about.
template <typename F> int at_place(int line, int col, F f) {
    clear();
    if (!now_index) return 0;
    lsp::Snapshot s = snapshot_of(now_text, *now_index);
    f(s, offset_of(now_text, static_cast<std::size_t>(line), static_cast<std::size_t>(col)));
    return 0;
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
    last_run = lsp::RunResult();
    last_run.text.set(inputs[KV_SOURCE]);
    last_run.facts = lsp::read_run(std::move(o), korva_lines);
    have_run = true;
    const lsp::RunFacts &f = last_run.facts;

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
                     ln.nbytes, ln.first_row, ln.rows, ln.first_byte);
    for (const LISTED_ROW &r : l.rows)
        put<T_ROWS>(r.start, r.len);
    for (unsigned char b : l.bytes)
        put<T_BYTES>(b);
    for (const lsp::ProgramByte &b : f.program)
        put<T_PROGRAM>(b.address, b.value, b.line);
    return 0;
}

int kv_read_statements() {
    clear();
    lsp::Text t;
    t.set(inputs[KV_SOURCE]);
    put_statements(inputs[KV_SOURCE], *index_of(t));
    return 0;
}

int kv_read_source() {
    clear();
    if (!have_run) return 0;
    last_run.index = index_of(last_run.text);
    now_text = last_run.text;
    now_index = last_run.index;
    put_statements(last_run.text.bytes(), *last_run.index);
    put_diagnostics();
    put_room(*last_run.index);
    put_symbols(snapshot_of(last_run.text, *last_run.index));
    return 0;
}

int kv_set_text() {
    clear();
    const std::string &source = inputs[KV_SOURCE];
    if (now_index && source == now_text.bytes()) return 0;
    now_text.set(source);
    now_index = have_run && last_run.index && source == last_run.text.bytes() ? last_run.index
                                                                              : index_of(now_text);
    put_symbols(snapshot_of(now_text, *now_index));
    return 0;
}

int kv_hover(int line, int col) {
    return at_place(line, col, [](const lsp::Snapshot &s, std::size_t at) { put_hover(s, at); });
}

int kv_complete(int line, int col) {
    return at_place(line, col, [](const lsp::Snapshot &s, std::size_t at) {
        for (const lsp::CompletionEntry &e : lsp::completion(s, at)) {
            std::int32_t label = put_text(e.label), detail = put_text(e.detail);
            put<T_COMPLETION>(label, e.label.size(), e.kind, detail, e.detail.size());
        }
    });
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
