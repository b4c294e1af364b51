#include "index.h"

#include <algorithm>
#include <unordered_set>

#include "scan.h"
#include "state.h"

namespace korva::lsp {

const Line *SourceIndex::line(std::size_t k) const {
    if (k == 0 || k > lines.size()) return nullptr;
    return &lines[k - 1];
}

int SourceIndex::word_at(std::size_t offset) const {
    auto it = std::upper_bound(words.begin(), words.end(), offset,
                               [](std::size_t o, const Word &w) { return o < w.begin; });
    if (it == words.begin()) return -1;
    --it;
    if (offset <= it->end) return static_cast<int>(it - words.begin());
    return -1;
}

bool SourceIndex::is_symbol(const Word &w) const {
    if (w.kind == korva::W_NAME) return true;
    return w.kind == korva::W_LABEL && lines[w.line - 1].defines;
}

bool SourceIndex::starts_block(const Line &l) const {
    return l.label >= 0 && is_symbol(words[static_cast<std::size_t>(l.label)]) &&
           !l.is_pseudo(korva::PS_EQU);
}

std::vector<int> SourceIndex::uses(std::string_view name) const {
    std::vector<int> out;
    for (std::size_t k = 0; k < words.size(); ++k)
        if (is_symbol(words[k]) && text(words[k]) == name) out.push_back(static_cast<int>(k));
    return out;
}

bool SourceIndex::used(std::string_view name) const {
    for (const Word &w : words)
        if (is_symbol(w) && text(w) == name) return true;
    return false;
}

Reread SourceIndex::reread(std::size_t k) const {
    auto it = std::lower_bound(
        rereads.begin(), rereads.end(), k,
        [](const std::pair<std::uint32_t, Reread> &r, std::size_t n) { return r.first < n; });
    if (it != rereads.end() && it->first == k) return it->second;
    Reread r;
    const Line *l = line(k);
    if (!l) return r;
    r.pc = l->pc;
    r.bytes = l->bytes;
    r.errcode = l->errcode;
    r.limit = l->limit;
    r.zev = l->zev;
    if (l->error_value > 0 && l->error_value <= l->values) {
        r.has_value = true;
        r.value = values[l->first_value + l->error_value - 1];
    }
    return r;
}

bool SourceIndex::is_equ(int def) const {
    return def >= 0 &&
           lines[words[static_cast<std::size_t>(def)].line - 1].is_pseudo(korva::PS_EQU);
}

std::vector<Span> SourceIndex::operands(const Line &l, const std::string &bytes) const {
    std::vector<Span> out;
    if (l.mnemonic < 0) return out;
    const std::uint32_t last = l.first_word + l.words;
    std::uint32_t w = static_cast<std::uint32_t>(l.mnemonic) + 1;
    std::size_t from = words[static_cast<std::size_t>(l.mnemonic)].end;
    int depth = 0;
    for (std::size_t i = from; i < l.comment && i < bytes.size(); ++i) {
        while (w < last && words[w].end <= i)
            ++w;
        if (w < last && words[w].kind == korva::W_STRING && words[w].begin <= i) continue;
        if (bytes[i] == '[')
            ++depth;
        else if (bytes[i] == ']')
            --depth;
        else if (bytes[i] == ',' && depth <= 0) {
            out.push_back({from, i});
            from = i + 1;
        }
    }
    out.push_back({from, std::max<std::size_t>(from, l.comment)});
    return out;
}

std::vector<int> SourceIndex::unused_labels() const {
    std::unordered_set<std::string_view> named;
    for (const Word &w : words)
        if (w.kind == korva::W_NAME) named.insert(text(w));
    std::vector<int> out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const Word &w = words[k];
        if (w.kind != korva::W_LABEL || !is_symbol(w) || lines[w.line - 1].is_pseudo(korva::PS_EQU))
            continue;
        if (!named.count(text(w))) out.push_back(static_cast<int>(k));
    }
    return out;
}

namespace {

std::uint32_t u32(std::size_t v) {
    return static_cast<std::uint32_t>(v);
}

// Adds a word of the scanner's to the index.
void add_word(SourceIndex &ix, const ScannedLine &l, const ScannedWord &s, std::size_t line,
              bool read) {
    Word w{};
    w.begin = u32(s.begin);
    w.end = u32(s.end);
    w.text = u32(ix.texts.size());
    w.len = u32(s.len);
    w.line = u32(line);
    w.kind = static_cast<unsigned char>(s.kind);
    w.read = read;
    w.closed = s.closed;
    ix.texts += l.text(s);
    ix.words.push_back(w);
}

// The second reading (see Reread), kept where it differs from the first. A
// first reading without an error used no name before its definition, so the
// second would find the same.
void read_again(const std::string &path, SourceIndex &ix) {
    bool errors = false;
    for (const Line &l : ix.lines)
        errors = errors || l.errcode != ' ';
    std::vector<korva::LINE_READ> again;
    if (!errors || korva::read_statements(path, again, 1) != 0) return;
    for (std::size_t n = 0; n < again.size() && n < ix.lines.size(); ++n) {
        const korva::LINE_READ &a = again[n];
        Reread r;
        r.pc = a.pc;
        r.bytes = a.bytes;
        r.errcode = a.errcode;
        r.limit = a.limit;
        r.zev = a.zev;
        if (a.error_value > 0 && a.error_value <= a.values) {
            r.has_value = true;
            r.value = korva::values_read[a.first_value + a.error_value - 1];
        }
        const Line &l = ix.lines[n];
        if (r.pc != l.pc || r.bytes != l.bytes || r.errcode != ' ' || l.errcode != ' ' ||
            r.zev.addr != l.zev.addr || r.zev.msize != l.zev.msize)
            ix.rereads.emplace_back(static_cast<std::uint32_t>(n + 1), r);
    }
}

} // namespace

SourceIndex read_index(const std::string &path, const Text &text) {
    SourceIndex ix;
    if (text.bytes().size() > kMaxIndexedBytes) {
        ix.problem = "the text is larger than " + std::to_string(kMaxIndexedBytes >> 20) +
                     " MiB: korva-lsp does not read its statements";
        return ix;
    }
    std::vector<korva::LINE_READ> reads;
    reads.reserve(text.korva_lines() + 1); // one record a line, and the end of the input's
    if (korva::read_statements(path, reads) != 0) {
        ix.problem = "korva's statement reader could not open " + path;
        return ix;
    }
    const std::string &b = text.bytes();
    ix.lines.reserve(reads.size());
    ix.words.reserve(korva::words_read.size() + reads.size() / 4);
    ix.texts.reserve(korva::words_text.size());
    ix.values = korva::values_read;
    ix.defs.reserve(reads.size() / 2 + 16);
    ScannedLine scanned;
    for (std::size_t n = 0; n < reads.size(); ++n) {
        const korva::LINE_READ &r = reads[n];
        const std::size_t k = n + 1;
        Line l;
        l.opcod = r.opcod;
        l.pc = r.pc;
        l.address = r.address;
        l.bytes = r.bytes;
        l.errcode = r.errcode;
        l.set_zev = static_cast<unsigned char>(r.set_zev);
        l.zev = r.zev;
        l.limit = r.limit;
        l.error_value = r.error_value;
        l.defines = r.label != 0;
        l.ends = r.ends != 0;
        l.eof = r.eof != 0;
        l.first_word = u32(ix.words.size());
        l.first_value = r.first_value;
        l.values = r.values;
        if (k <= text.korva_lines() && !r.eof) {
            l.begin = u32(text.korva_start(k));
            l.end = u32(text.korva_end(k));
        } else { /* the END that the end of the input stands for */
            l.begin = l.end = u32(b.size());
        }
        l.comment = l.end;
        if (!r.eof) {
            scan_line(b, l.begin, l.end, scanned);
            l.comment = u32(scanned.comment);
            std::size_t paired = 0;
            for (; paired < r.words && paired < scanned.words.size(); ++paired) {
                const korva::WORD_READ &kw = korva::words_read[r.first_word + paired];
                const ScannedWord &sw = scanned.words[paired];
                if (kw.kind != sw.kind ||
                    std::string_view(korva::words_text).substr(kw.text, kw.len) != scanned.text(sw))
                    break;
                add_word(ix, scanned, sw, k, true);
                Word &w = ix.words.back();
                w.bad = kw.bad != 0;
                w.attr = kw.attr;
                w.valu = kw.valu;
            }
            if (paired < r.words) ix.unpaired++;
            for (std::size_t s = paired; s < scanned.words.size(); ++s)
                add_word(ix, scanned, scanned.words[s], k, false);
        }
        l.words = u32(ix.words.size()) - l.first_word;
        for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w) {
            int kind = ix.words[w].kind;
            if (kind == korva::W_LABEL && l.label < 0) l.label = static_cast<int>(w);
            if ((kind == korva::W_MNEMONIC || kind == korva::W_DOTTED) && l.mnemonic < 0) {
                l.mnemonic = static_cast<int>(w);
                l.dotted = kind == korva::W_DOTTED;
            }
        }
        if (!l.dotted && l.mnemonic < 0 && !r.eof) {
            /* a dot with no word after it is still a dotted line */
            std::size_t i = l.begin;
            while (i < l.end && dropped_byte(static_cast<unsigned char>(b[i])))
                i++;
            l.dotted = i < l.end && b[i] == '.';
        }
        ix.lines.push_back(l);
        if (l.label >= 0 && r.label) ix.defs.emplace(std::string(ix.text(l.label)), l.label);
    }
    read_again(path, ix);
    return ix;
}

} // namespace korva::lsp
