/*
 * Works out the edits that would repair one diagnostic, without changing the text itself. fixes
 * picks the repair: an item that shows an entry of the run is handled by that entry's kind and
 * letter, one of the server's own by its code. The builders read the run's index and text, append
 * any number of Fix values to a shared list, and append nothing when they find no clear repair.
 * Spans refer to the text of the run, so edits fit only that text. fix_all joins jump repairs made
 * earlier into a single one.
 */
#include "features/fixes.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "detail.h"
#include "facts.h"
#include "kvutil.h"
#include "scan.h"

namespace korva::lsp {

// Counts the insertions, deletions, replacements and swaps of neighbours that turn a into b,
// ignoring letter case. d[i][j] holds the distance between the first i characters of a and the
// first j of b, so the answer is in the last cell.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    auto low = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    // Against an empty string, the distance is the other string's length.
    for (std::size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t cost = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one edit, not two: LOPO and LOOP are 1 apart. The guards
            // keep i - 2 and j - 2 from going below zero.
            if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

namespace {

// word in the letter case of like: lower case when like has no capital.
std::string same_case(std::string_view like, std::string word) {
    // With jmp as the model, JP becomes jp; with Jmp or JMP, which hold a capital, the word stays
    // as given.
    bool capital =
        std::any_of(like.begin(), like.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!capital)
        for (char &c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// The line end of korva's line k ("\r\n" where the line ends so, else "\n").
std::string line_end(const Text &t, std::size_t k) {
    // The last line may end without a line end; it then gets "\n".
    std::size_t e = t.korva_end(k);
    return e < t.bytes().size() && t.bytes()[e] == '\r' ? "\r\n" : "\n";
}

Span span_of(const Word &w) {
    return {w.begin, w.end};
}

// The device-selection state before korva's line k.
int state_before(const SourceIndex &ix, std::size_t k) {
    // The state after the line before, or 0, which stands for no device selected, when there is no
    // such line.
    const Line *l = ix.line(k - 1);
    return l ? l->set_zev : 0;
}

// The device word of a DEVICE statement, or -1.
int device_word(const SourceIndex &ix, const Line &l) {
    for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
        if (ix.words[w].kind == korva::W_DEVICE) return static_cast<int>(w);
    return -1;
}

// One fix per device: the device statement l names it.
void name_device(const RunResult &r, const Line &l, std::size_t line, std::vector<Fix> &out) {
    // Offers one repair for each device in the table, as the text does not tell which one is
    // meant. An existing device word is replaced; otherwise the name goes in after the mnemonic,
    // so l must have one.
    const SourceIndex &ix = *r.index;
    int w = device_word(ix, l);
    for (const korva::DEVICE &dev : korva::devices) {
        Fix f;
        f.title = std::string("select the ") + dev.name;
        if (w >= 0)
            f.edits.push_back({span_of(ix.words[static_cast<std::size_t>(w)]), dev.name});
        else
            f.edits.push_back({{ix.words[static_cast<std::size_t>(l.mnemonic)].end,
                                ix.words[static_cast<std::size_t>(l.mnemonic)].end},
                               std::string(" ") + dev.name});
        f.lines = {line};
        out.push_back(std::move(f));
    }
}

// The fatal device selection error on korva's line k, by its cause.
void device_selection(const RunResult &r, std::size_t k, std::vector<Fix> &out) {
    const SourceIndex &ix = *r.index;
    const Line *l = ix.line(k);
    // Only a line korva marked X is looked into. The repair itself may land on an earlier line,
    // where the cause lies.
    if (!l || l->errcode != 'X') return;
    const int before = state_before(ix, k);
    if (l->dotted && l->is_pseudo(korva::PS_DEVICE) && before != 0) {
        // A second dotted device statement: undotted, it selects the device.
        Fix f;
        f.title = "remove the dot: only the first device statement takes one";
        // The dot need not be at the line's start, so it is searched for. A blank takes its place,
        // which keeps DEVICE out of column 1, where it would be read as a label.
        std::size_t dot = l->begin;
        while (dot < l->end && r.text.bytes()[dot] != '.')
            ++dot;
        f.edits.push_back({{dot, dot + 1}, " "});
        f.lines = {k};
        out.push_back(std::move(f));
        return;
    }
    // A device is already selected and the statement is not a dotted one, so none of the causes
    // below applies.
    if (before != 0) return;
    // What left no device selected before line k.
    for (std::size_t j = k - 1; j >= 1; --j) {
        const Line &p = ix.lines[j - 1];
        if (p.is_pseudo(korva::PS_DEVICE) && p.errcode == 'L') return name_device(r, p, j, out);
        if (p.dotted) return; // an unknown dotted word: no obvious repair
    }
    // The first statement: an undotted device statement gets its dot.
    std::size_t first = 0;
    // Lines that hold no label, mnemonic or dot, such as comments, are not statements and are
    // skipped.
    for (std::size_t j = 1; j <= k && !first; ++j) {
        const Line &p = ix.lines[j - 1];
        if (p.label >= 0 || p.mnemonic >= 0 || p.dotted) first = j;
    }
    if (!first) return;
    const Line &fl = ix.lines[first - 1];
    Fix dot;
    dot.title = "add the dot: the device statement is .DEVICE, in column 1";
    dot.lines = {first};
    // Replacing the blanks, rather than adding a dot in front of them, brings .DEVICE to column 1.
    if (fl.is_pseudo(korva::PS_DEVICE) && !fl.dotted && fl.label < 0) {
        // DEVICE indented: the dot takes the blanks' place
        dot.edits.push_back(
            {{fl.begin, ix.words[static_cast<std::size_t>(fl.mnemonic)].begin}, "."});
    } else if (fl.label >= 0 && fl.mnemonic >= 0 && !fl.dotted &&
               ix.words[static_cast<std::size_t>(fl.label)].begin == fl.begin &&
               upper(ix.text(fl.label)) == "DEVICE") {
        // DEVICE in column 1, which korva takes for a label
        dot.edits.push_back({{fl.begin, fl.begin}, "."});
    }
    // dot has an edit only if one of the two layouts above matched; otherwise it is dropped and a
    // new statement is considered.
    if (!dot.edits.empty()) {
        out.push_back(std::move(dot));
        return;
    }
    // No device statement before the first statement: one before it.
    for (std::size_t j = first; j <= ix.lines.size(); ++j)
        if (ix.lines[j - 1].is_pseudo(korva::PS_DEVICE) && j != k) return; // one stands later
    // Reached only if no other line from the first statement on is a device statement, line k
    // itself aside. Each insertion goes at the very start of the first statement's line and uses
    // that line's own line end.
    for (const korva::DEVICE &dev : korva::devices) {
        Fix f;
        f.title =
            std::string("insert .DEVICE ") + dev.name + " before line " + std::to_string(first);
        std::size_t at = r.text.korva_start(first);
        f.edits.push_back({{at, at}, std::string(".DEVICE ") + dev.name + line_end(r.text, first)});
        out.push_back(std::move(f));
    }
}

// The names korva knows that an undefined name may be a slip of: the
// defined ones, and the named addresses.
void nearest_names(const RunResult &r, const RunDiagnostic &d, std::vector<Fix> &out) {
    // Offers up to three names close to the undefined one, nearest first. The word to replace
    // comes from detail_of; without one there is nothing to edit.
    const SourceIndex &ix = *r.index;
    Detail det = detail_of(d, ix, r.facts.program);
    if (det.word < 0) return;
    const Word &w = ix.words[static_cast<std::size_t>(det.word)];
    const std::string name(ix.text(w));
    // A name of up to three characters may differ by one edit, a longer one by two. With two edits
    // allowed, a short name would match many unrelated ones.
    const std::size_t most = name.size() <= 3 ? 1 : 2;
    // rank 0: the letter case alone differs; else the edits
    std::map<std::size_t, std::vector<std::pair<std::string, bool>>> ranked;
    auto consider = [&](const std::string &cand, bool named) {
        if (cand == name) return;
        std::size_t e = edit_distance(name, cand);
        // A name of the program at distance 0 is kept, as it differs in letter case and that can
        // be the whole error.
        if (e == 0 && named) return; // korva reads a reserved word in any case
        if (e <= most) ranked[e].push_back({cand, named});
    };
    for (const auto &kv : ix.defs)
        consider(kv.first, false);
    // Registers and operator words have the value -1 and are no replacement for a symbol.
    for (const Reserved &rw : reserved_words())
        if (rw.value >= 0) consider(rw.name, true);
    std::vector<std::pair<std::string, bool>> chosen;
    for (auto &kv : ranked) {
        std::sort(kv.second.begin(), kv.second.end());
        // With one name at distance 1 and three at distance 2, only the first is offered, since 1
        // + 3 exceeds 3. Four names tied at the smallest distance give no suggestion.
        if (chosen.size() + kv.second.size() > 3) break; // all of a tie, or none of it
        chosen.insert(chosen.end(), kv.second.begin(), kv.second.end());
    }
    for (const auto &c : chosen) {
        Fix f;
        f.title = "change " + name + " to " + c.first + (c.second ? " (a named address)" : "");
        f.edits.push_back({span_of(w), c.first});
        f.lines = {d.line};
        out.push_back(std::move(f));
    }
    // Marked as preferred only when there is a single candidate; this counts on out being empty at
    // the start.
    if (out.size() == 1) out.front().preferred = true;
}

// Whether the reserved word is a register (which ends an expression).
bool is_register(std::string_view word) {
    const Reserved *rw = find_reserved(word);
    // The kind must begin with "register", so "special register" does not match.
    return rw && rw->value < 0 && std::string_view(rw->kind).substr(0, 8) == "register";
}

// Where what follows the operands of a line that raised T starts, or the
// line's comment when nothing does. korva reads the operands with its lexer
// (so its last word is the last operand's, or the register that ended the
// last expression, which korva then takes again), then every character to
// the end of the line.
std::size_t extra_text(const SourceIndex &ix, const std::string &b, const Line &l) {
    int last = -1;
    // Finds the last word korva read on the line, the label aside. Words it did not read belong to
    // the surplus text.
    for (std::uint32_t w = l.first_word; w < l.first_word + l.words; ++w)
        if (ix.words[w].read && ix.words[w].kind != korva::W_LABEL) last = static_cast<int>(w);
    // Returning the comment's position tells the caller there is nothing extra.
    if (last < 0 || l.mnemonic < 0) return l.comment;
    const Word &lw = ix.words[static_cast<std::size_t>(last)];
    // Bytes that korva drops are passed over like blanks, so they do not count as the start of
    // extra text.
    auto skip = [&](std::size_t i) {
        while (i < l.comment &&
               (b[i] == ' ' || b[i] == '\t' || dropped_byte(static_cast<unsigned char>(b[i]))))
            ++i;
        return i;
    };
    // A register read last is either an operand or the first surplus word, and what stands before
    // it decides. After the mnemonic, a comma or an opening bracket it is an operand. In LD A,#5
    // X, with X read last, the character before the blanks is 5, so the surplus starts at X.
    if (last != l.mnemonic && lw.kind == korva::W_RESERVED && is_register(ix.text(lw))) {
        std::size_t i = lw.begin;
        while (i > l.begin && (b[i - 1] == ' ' || b[i - 1] == '\t'))
            --i;
        const Word &prev = ix.words[static_cast<std::size_t>(last - 1)];
        bool operand = i == prev.end && prev.kind == korva::W_MNEMONIC;
        operand = operand || (i > l.begin && (b[i - 1] == ',' || b[i - 1] == '['));
        if (!operand) return lw.begin;
    }
    std::size_t i = skip(lw.end);
    // The last word inside [X] is X, so the closing bracket has to be stepped over or it would be
    // taken for surplus.
    if (i < l.comment && b[i] == ']') i = skip(i + 1); // the bracket that closes [X]
    return i;
}

// Offers two ways to deal with the surplus: put a semicolon before it, or delete it.
void too_many(const RunResult &r, std::size_t k, std::vector<Fix> &out) {
    const SourceIndex &ix = *r.index;
    const Line *l = ix.line(k);
    if (!l) return;
    const std::string &b = r.text.bytes();
    std::size_t from = extra_text(ix, b, *l);
    if (from >= l->comment) return;
    std::size_t to = l->comment;
    // Trailing blanks are left out of the text quoted in the titles.
    while (to > from && (b[to - 1] == ' ' || b[to - 1] == '\t'))
        --to;
    const std::string extra = b.substr(from, to - from);
    Fix comment;
    comment.title = "make '" + extra + "' a comment";
    comment.edits.push_back({{from, from}, "; "});
    Fix remove;
    remove.title = "remove '" + extra + "'";
    std::size_t cut = from;
    // Without a comment, the blanks before the surplus go as well, so NOP 5 becomes NOP with
    // nothing trailing. With a comment they stay and keep it apart from the operands.
    if (l->comment == l->end) {
        while (cut > l->begin && (b[cut - 1] == ' ' || b[cut - 1] == '\t'))
            --cut;
        remove.edits.push_back({{cut, l->end}, ""});
    } else {
        remove.edits.push_back({{from, l->comment}, ""});
    }
    // Both repairs touch only text after the operands, hence same_bytes. The loop goes over
    // pointers so that each Fix can be moved out.
    for (Fix *f : {&comment, &remove}) {
        f->lines = {k};
        f->same_bytes = true;
        out.push_back(std::move(*f));
    }
}

// A line indented, so that its first word is its mnemonic.
Fix indent(const RunResult &r, std::size_t k, const std::string &word, const FixOptions &opt) {
    Fix f;
    f.title = "indent the line: " + upper(word) + " is a mnemonic, not a label";
    std::size_t at = r.text.korva_start(k);
    // At least one blank is inserted even if the indent option is 0, since otherwise the word
    // would stay in column 1.
    f.edits.push_back({{at, at}, std::string(std::max<std::size_t>(opt.indent, 1), ' ')});
    f.lines = {k};
    f.moves = true;
    return f;
}

void illegal_opcode(const RunResult &r, std::size_t k, const FixOptions &opt,
                    std::vector<Fix> &out) {
    const SourceIndex &ix = *r.index;
    const Line *l = ix.line(k);
    if (!l || l->label < 0 || l->dotted) return;
    const Word &lw = ix.words[static_cast<std::size_t>(l->label)];
    const std::string &b = r.text.bytes();
    // The word must start the line and have no colon, or it was meant as a label. For LD A,#5
    // written in column 1, LD is the label, and indenting makes it the mnemonic.
    if (lw.begin != l->begin || (lw.end < b.size() && b[lw.end] == ':')) return;
    std::string_view name = ix.text(lw);
    // This test also accepts pseudo-operations, unlike mnemonic_label.
    if (!is_mnemonic(name)) return;
    out.push_back(indent(r, k, std::string(name), opt));
    out.back().preferred = true;
}

// JP and JMP: the same jump in the other form.
Fix swap_jump(const RunResult &r, std::size_t k, int mnemonic, bool to_jmp) {
    // Replaces the mnemonic alone and leaves the operand as it is. The title's costs come from the
    // assembler's tables and read 0 if a form is not found.
    const Word &m = r.index->words[static_cast<std::size_t>(mnemonic)];
    const Form *jmp = nullptr, *jp = nullptr;
    for (const Form *f : forms_of("JMP"))
        if (f->form == "JMP addr") jmp = f;
    for (const Form *f : forms_of("JP"))
        if (!jp) jp = f;
    const int bytes = jmp && jp ? jmp->length - jp->length : 0;
    const int cycles = jmp && jp ? jmp->cycles - jp->cycles : 0;
    auto count = [](int n, const char *what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    Fix f;
    if (to_jmp)
        f.title = "use JMP (+" + count(bytes, "byte") + ", +" + count(cycles, "cycle") + ")";
    else
        f.title = "use JP (saves " + count(bytes, "byte") + " and " + count(cycles, "cycle") + ")";
    f.edits.push_back({span_of(m), same_case(r.index->text(m), to_jmp ? "JMP" : "JP")});
    f.lines = {k};
    // The two forms differ in length, so the addresses of the code after the jump shift. jump is
    // set only for the change to JMP.
    f.moves = true;
    f.jump = to_jmp;
    f.preferred = true;
    return f;
}

} // namespace

std::vector<Fix> fixes(const RunResult &r, const std::vector<DiagnosticInfo> &diags,
                       std::size_t which, const FixOptions &opt) {
    std::vector<Fix> out;
    // A fatal run is let through, because the device selection repairs exist for it. A failed run,
    // or an index with a problem, gives no reliable spans to edit.
    if (which >= diags.size() || !r.index || !r.index->problem.empty() || r.facts.failed)
        return out;
    const DiagnosticInfo &x = diags[which];
    const SourceIndex &ix = *r.index;
    if (x.run >= 0) {
        // run is a position in the diagnostics of this same run, so diags must have been made from
        // r.
        const RunDiagnostic &d = r.facts.diagnostics[static_cast<std::size_t>(x.run)];
        const Line *l = ix.line(d.line);
        if (d.kind == RunDiagnostic::Fatal) {
            // A fatal entry is told apart by its message text; other fatal errors get no repair.
            if (d.message.find("Device Selection Error") != std::string::npos)
                device_selection(r, d.line, out);
        } else if (d.kind == RunDiagnostic::Error) {
            switch (d.letter) {
            case 'B':
                // Letter B is repaired only on a JP, which can be changed to the longer JMP.
                if (l && l->opcod && l->mnemonic >= 0 &&
                    (l->opcod->attr & korva::CLASS_MASK) == korva::CL_JP &&
                    !(l->opcod->attr & korva::PSEUDO_OP))
                    out.push_back(swap_jump(r, d.line, l->mnemonic, true));
                break;
            case 'L':
                if (l && l->is_pseudo(korva::PS_DEVICE) && l->mnemonic >= 0)
                    name_device(r, *l, d.line, out);
                break;
            case '*': {
                Fix f;
                f.title = "append END";
                const std::string &b = r.text.bytes();
                // One "\r\n" anywhere in the text is enough to choose that line end for the new
                // line.
                std::string eol = b.find("\r\n") != std::string::npos ? "\r\n" : "\n";
                // If the last line is unfinished, a line end goes first, or END would join it. The
                // blanks keep END out of column 1: a text ending in NOP gains a line end, the
                // indented END and another line end.
                f.edits.push_back(
                    {{b.size(), b.size()},
                     (b.empty() || b.back() == '\n' ? "" : eol) + "        END" + eol});
                f.end = true;
                f.preferred = true;
                out.push_back(std::move(f));
                break;
            }
            case 'U': nearest_names(r, d, out); break;
            case 'T': too_many(r, d.line, out); break;
            case 'O': illegal_opcode(r, d.line, opt, out); break;
            default: break;
            }
        }
    } else if (x.source == "korva-lsp") {
        const Line *l = ix.line(x.line);
        if (x.code == "shortJump" && l && l->mnemonic >= 0) {
            // The hint was given only where JP reaches the target, so the change can be made
            // without measuring again.
            out.push_back(swap_jump(r, x.line, l->mnemonic, false));
        } else if ((x.code == "mnemonicInColumn1" || x.code == "unusedLabel") && l &&
                   mnemonic_label(ix, r.text.bytes(), *l)) {
            // An unused label can be a mnemonic in column 1 whose own warning is switched off; it
            // gets the same indentation. Other unused labels get no repair.
            out.push_back(indent(r, x.line, std::string(ix.text(l->label)), opt));
        }
    }
    // The builders do not know which diagnostic they serve, so its number is filled in here for
    // all of them.
    for (Fix &f : out)
        f.diagnostic = which;
    return out;
}

// Takes the first count jumps, or all of them if count is larger, and the title gives the number
// really used. The edits are joined unchanged, so all of them must have been made for the same
// text.
Fix fix_all(const std::vector<Fix> &jumps, std::size_t count) {
    Fix f;
    count = std::min(count, jumps.size());
    f.title =
        "fix all in file: use JMP for " + std::to_string(count) + (count == 1 ? " jump" : " jumps");
    for (std::size_t k = 0; k < count; ++k) {
        f.edits.insert(f.edits.end(), jumps[k].edits.begin(), jumps[k].edits.end());
        f.lines.insert(f.lines.end(), jumps[k].lines.begin(), jumps[k].lines.end());
    }
    f.moves = true;
    return f;
}

} // namespace korva::lsp
