// The editor support under editors/: the VS Code problem matcher (its regexp read from
// package.json) and the Vim errorformat (read from compiler/korva.vim and translated into an
// equivalent regexp) pick the file, the line and the message out of every ERROR line that
// korva prints, and nothing out of its other lines. Vim itself reads the same output through
// the compiler plugin, and headless Vim and Neovim run :make on sources with errors and with a
// fatal error, in directories whose names need quoting. The grammars know every mnemonic.
#include <gtest/gtest.h>

#include "harness.h"

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

using namespace korvatest;

namespace {

const std::string kEditors = std::string(KORVA_SOURCE_DIR) + "/editors/";

struct Problem {
    std::string file;
    int line;
    std::string message;
    bool operator==(const Problem &o) const {
        return file == o.file && line == o.line && message == o.message;
    }
};

std::ostream &operator<<(std::ostream &os, const Problem &p) {
    return os << p.file << ":" << p.line << ": " << p.message;
}

// A source with errors on lines 2, 3, 4 and 10000, assembled as DIR/prog.
struct Outcome {
    std::string name; // the source name korva prints
    std::string out;
    std::vector<Problem> expected;
};

Outcome assemble_with_errors(const std::string &subdir) {
    std::string src = ".DEVICE ZEV5602\n"
                      "        JMP     NOWHERE\n"
                      "        LD      A,#300\n"
                      "        DB      \"open\n";
    for (int line = 5; line < 10000; line++)
        src += "\n";
    src += "        NOP     5\n"
           "        END\n";
    TempDir dir;
    dir.write(subdir + "/prog.asm", src);
    Outcome run{subdir + "/prog.asm", run_korva(dir, {subdir + "/prog"}).out, {}};
    run.expected = {{run.name, 2, "U, Undefined Label"},
                    {run.name, 3, "V, Illegal Value"},
                    {run.name, 4, "\", Missing Quotation Mark"},
                    {run.name, 10000, "T, Too Many Arguments"}};
    return run;
}

// The value of a JSON string member "key" (the first one), with its escapes undone.
std::string json_string(const std::string &json, const std::string &key) {
    std::smatch m;
    std::regex re("\"" + key + "\"\\s*:\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
    if (!std::regex_search(json, m, re)) return "";
    std::string raw = m[1], s;
    for (std::size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char c = raw[++i];
            s += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            s += raw[i];
        }
    }
    return s;
}

int json_int(const std::string &json, const std::string &key) {
    std::smatch m;
    std::regex re("\"" + key + "\"\\s*:\\s*(\\d+)");
    return std::regex_search(json, m, re) ? std::stoi(m[1]) : -1;
}

// Applies a regexp with the given capture groups to every line of korva's output.
std::vector<Problem> pick(const std::string &out, const std::regex &re, int file, int line,
                          int message) {
    std::vector<Problem> found;
    for (const std::string &l : text_lines(out)) {
        std::smatch m;
        if (std::regex_match(l, m, re)) found.push_back({m[file], std::stoi(m[line]), m[message]});
    }
    return found;
}

// The 'errorformat' value of the compiler plugin, as Vim holds it after :CompilerSet.
std::string vim_errorformat() {
    std::string plugin = file_bytes(kEditors + "vim/compiler/korva.vim");
    std::smatch m;
    if (!std::regex_search(plugin, m, std::regex("\nCompilerSet errorformat=([^\n]*)"))) return "";
    std::string raw = m[1], value;
    for (std::size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\\' && i + 1 < raw.size() && (raw[i + 1] == ' ' || raw[i + 1] == '\\'))
            i++; // ":set" takes a backslash before a blank or a backslash away
        value += raw[i];
    }
    return value;
}

// Splits an errorformat at its unescaped commas.
std::vector<std::string> efm_formats(const std::string &efm) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < efm.size(); i++) {
        if (efm[i] == '\\' && i + 1 < efm.size() && efm[i + 1] == ',') {
            parts.back() += ',';
            i++;
        } else if (efm[i] == ',') {
            parts.emplace_back();
        } else {
            parts.back() += efm[i];
        }
    }
    return parts;
}

// Translates one errorformat into the regexp Vim builds from it, for the items used here:
// %f (a file name: up to the next literal character, or file-name characters), %l (a
// number), %m (the rest), %# (the preceding item any number of times), %. and %%.
// Returns the regexp and the group numbers of the file, the line and the message.
struct Translated {
    std::string re;
    int file = 0, line = 0, message = 0;
    bool ok = true;
};

Translated efm_regex(const std::string &fmt) {
    Translated t;
    int group = 0;
    for (std::size_t i = 0; i < fmt.size(); i++) {
        char c = fmt[i];
        if (c != '%') {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) t.re += '\\';
            t.re += c;
            continue;
        }
        char k = i + 1 < fmt.size() ? fmt[++i] : '\0';
        switch (k) {
        case 'f': {
            char next = i + 1 < fmt.size() ? fmt[i + 1] : '\0';
            t.re += (next == '\0' || next == '\\' || next == '%') ? "([^ \\t]+)" : "(.+?)";
            t.file = ++group;
            break;
        }
        case 'l': t.re += "(\\d+)", t.line = ++group; break;
        case 'm': t.re += "(.+)", t.message = ++group; break;
        case 't': t.re += "(.)", ++group; break;
        case '#': t.re += '*'; break;
        case '.': t.re += '.'; break;
        case '%': t.re += '%'; break;
        default: t.ok = false;
        }
    }
    return t;
}

} // namespace

TEST(Editors, VsCodeProblemMatcherPicksEveryErrorLine) {
    std::string json = file_bytes(kEditors + "vscode/package.json");
    std::string pattern = json.substr(json.find("\"problemMatchers\""));
    std::string regexp = json_string(pattern, "regexp");
    ASSERT_FALSE(regexp.empty());
    int file = json_int(pattern, "file"), line = json_int(pattern, "line");
    int message = json_int(pattern, "message"), code = json_int(pattern, "code");
    std::regex re(regexp);
    for (const char *subdir : {"src", "my dir"}) {
        Outcome run = assemble_with_errors(subdir);
        SCOPED_TRACE(run.out);
        EXPECT_EQ(pick(run.out, re, file, line, message), run.expected);
        // The code is the error letter.
        std::string letters;
        for (const Problem &p : pick(run.out, re, file, line, code))
            letters += p.message;
        EXPECT_EQ(letters, "UV\"T");
    }
}

// The matcher $korva-fatal, as VS Code applies a multi-line pattern with a loop: the line that
// names the source, the empty line after it, then the ERROR lines and the fatal error line,
// each matched by the last pattern; a problem for the file wherever that line holds the fatal
// message. Run on korva's own output for fatal errors right after the name, after ERROR lines
// and in a folder with a blank, and for runs without a fatal error (no problem).
TEST(Editors, VsCodeFatalMatcherPicksTheFatalErrorForTheSource) {
    std::string json = file_bytes(kEditors + "vscode/package.json");
    std::size_t at = json.find("\"name\": \"korva-fatal\"");
    ASSERT_NE(at, std::string::npos);
    std::string matcher = json.substr(at, json.find("\n      }", at) - at);
    std::vector<std::regex> patterns;
    std::regex regexp("\"regexp\"\\s*:\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
    for (std::sregex_iterator m(matcher.begin(), matcher.end(), regexp), end; m != end; ++m)
        patterns.emplace_back(json_string("{\"regexp\": \"" + (*m)[1].str() + "\"}", "regexp"));
    ASSERT_EQ(patterns.size(), 3u) << matcher;
    EXPECT_NE(matcher.find("\"loop\": true"), std::string::npos);
    EXPECT_NE(matcher.find("\"kind\": \"file\""), std::string::npos);
    auto fatal_problems = [&](const std::string &out) {
        std::vector<std::string> lines = text_lines(out), found;
        for (std::size_t i = 0; i + 2 < lines.size(); i++) {
            std::smatch name, m;
            if (!std::regex_match(lines[i], name, patterns[0]) ||
                !std::regex_match(lines[i + 1], patterns[1]))
                continue;
            std::size_t k = i + 2;
            for (; k < lines.size() && std::regex_match(lines[k], m, patterns[2]); k++)
                if (m[1].matched && m[1].length() > 0)
                    found.push_back(name[1].str() + "|" + m[1].str());
            i = k - 1;
        }
        return found;
    };
    const std::string twice = ".DEVICE ZEV5602\n        NOP\n.DEVICE ZEV5602\n        END\n";
    const std::string error_then_twice = ".DEVICE ZEV5602\n        JMP     NOWHERE\n"
                                         "        LD      A,#300\n.DEVICE ZEV5602\n        END\n";
    const struct {
        const char *place, *arg;
        std::string source;
        std::vector<std::string> problems;
    } cases[] = {
        {"src/prog.asm",
         "src/prog",
         twice,
         {"src/prog.asm|Fatal Error -- ZEVx Device Selection Error"}},
        {"my dir/prog.asm",
         "my dir/prog",
         error_then_twice,
         {"my dir/prog.asm|Fatal Error -- ZEVx Device Selection Error"}},
        {"src/other.asm", "src/none", "", {"src/none.asm|Fatal Error -- Source File Did Not Open"}},
        {"src/prog.asm", "src/prog", ".DEVICE ZEV5602\n        JMP     NOWHERE\n        END\n", {}},
        {"src/prog.asm", "src/prog", ".DEVICE ZEV5602\n        NOP\n        END\n", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        TempDir dir;
        dir.write(c.place, c.source);
        Result run = run_korva(dir, {c.arg});
        EXPECT_EQ(fatal_problems(run.out), c.problems) << run.out;
    }
}

TEST(Editors, VimErrorformatPicksEveryErrorLine) {
    std::string efm = vim_errorformat();
    ASSERT_FALSE(efm.empty());
    std::vector<std::string> formats = efm_formats(efm);
    ASSERT_GE(formats.size(), 1u);
    // The first format reads the ERROR lines (the others are tried in Vim itself below).
    Translated t = efm_regex(formats[0]);
    ASSERT_TRUE(t.ok) << formats[0];
    ASSERT_TRUE(t.file && t.line && t.message) << t.re;
    std::regex re(t.re);
    for (const char *subdir : {"src", "my dir"}) {
        Outcome run = assemble_with_errors(subdir);
        SCOPED_TRACE(run.out);
        EXPECT_EQ(pick(run.out, re, t.file, t.line, t.message), run.expected);
    }
}

TEST(Editors, VimQuickfixFromTheCompilerPlugin) {
    KORVA_NEED_TOOL("vim", "vim");
    for (const char *subdir : {"src", "my dir"}) {
        Outcome run = assemble_with_errors(subdir);
        TempDir dir;
        dir.write("out.txt", run.out);
        dir.write("t.vim", "set rtp^=" + kEditors +
                               "vim\n"
                               "compiler korva\n"
                               "cgetfile " +
                               dir.at("out.txt") +
                               "\n"
                               "call writefile(map(filter(getqflist(), 'v:val.valid'), "
                               "{i, e -> bufname(e.bufnr) . '|' . e.lnum . '|' . e.text}), '" +
                               dir.at("qf.txt") +
                               "')\n"
                               "qa!\n");
        shell("cd '" + dir.path + "' && vim -es -N -u NONE -i NONE -S t.vim");
        std::vector<Problem> found;
        for (const std::string &l : text_lines(file_bytes(dir.at("qf.txt")))) {
            std::size_t a = l.find('|'), b = l.find('|', a + 1);
            ASSERT_NE(b, std::string::npos) << l;
            found.push_back(
                {l.substr(0, a), std::stoi(l.substr(a + 1, b - a - 1)), l.substr(b + 1)});
        }
        EXPECT_EQ(found, run.expected) << run.out;
    }
}

// The two editors that run the Vim files headless, each on the script t.vim of its directory.
struct Editor {
    const char *tool, *package, *command;
};
const Editor kHeadlessEditors[] = {{"vim", "vim", "vim -es -N -u NONE -i NONE -S t.vim"},
                                   {"nvim", "neovim", "nvim --headless -u NONE -i NONE -S t.vim"}};

// :make from a source opened in the editor, through the file type detection, the filetype
// plugin and the compiler plugin, with korva on the PATH: the quickfix list holds one entry
// per ERROR line (type E, its line and message) or, after a fatal error, one for the source
// with the whole "Fatal Error -- ..." line.
TEST(Editors, MakeInHeadlessVimAndNeovimFillsTheQuickfixList) {
    struct Case {
        const char *source; // relative to the editor's directory
        std::string text;
        std::vector<std::string> entries; // file|line|type|text
    } cases[] = {
        {"my dir/prog.asm",
         ".DEVICE ZEV5602\n        JMP     NOWHERE\n        NOP\n        LD      A,#300\n"
         "        END\n",
         {"my dir/prog.asm|2|E|U, Undefined Label", "my dir/prog.asm|4|E|V, Illegal Value"}},
        {"my prog.asm",
         ".DEVICE ZEV5602\n        JMP     NOWHERE\n        END\n",
         {"my prog.asm|2|E|U, Undefined Label"}},
        {"it's here/fatal.asm",
         ".DEVICE ZEV5602\n        NOP\n.DEVICE ZEV5602\n        END\n",
         {"it's here/fatal.asm|0|E|Fatal Error -- ZEVx Device Selection Error"}},
        {"ok.asm", ".DEVICE ZEV5501\n        NOP\n        END\n", {}},
    };
    std::string korva_dir =
        std::string(KORVA_BINARY).substr(0, std::string(KORVA_BINARY).rfind('/'));
    for (const Editor &e : kHeadlessEditors) {
        KORVA_NEED_TOOL(e.tool, e.package);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(e.tool) + " " + c.source);
            TempDir dir;
            dir.write(c.source, c.text);
            // The script, its file name in a Vim string ('' stands for a quote).
            std::string name = c.source;
            for (std::size_t at = name.find('\''); at != std::string::npos;
                 at = name.find('\'', at + 2))
                name.replace(at, 1, "''");
            dir.write("t.vim", "set rtp^=" + kEditors +
                                   "vim\n"
                                   "filetype plugin on\n"
                                   "execute 'edit ' . fnameescape('" +
                                   name +
                                   "')\n"
                                   "silent make\n"
                                   "call writefile([&filetype] + map(filter(getqflist(), "
                                   "'v:val.valid'), {i, e -> bufname(e.bufnr) . '|' . e.lnum . "
                                   "'|' . e.type . '|' . e.text}), 'qf.txt')\n"
                                   "qa!\n");
            Shell run = shell("cd '" + dir.path + "' && PATH='" + korva_dir + "':\"$PATH\" " +
                              e.command + " </dev/null");
            std::vector<std::string> lines = text_lines(file_bytes(dir.at("qf.txt")));
            ASSERT_FALSE(lines.empty()) << run.out;
            EXPECT_EQ(lines[0], "korva");
            EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.entries)
                << run.out;
            // korva ran on the source (its summary files lie beside it).
            std::string where = c.source;
            where = where.substr(0, where.rfind('/') + 1);
            EXPECT_FALSE(file_bytes(dir.at(where + "korvfin.tmp")).empty());
        }
    }
}

// A source typed into a new file is a korva source from its first write on (and with it the
// compiler plugin), in Vim and in Neovim; a new .asm file of another assembler stays as it is.
TEST(Editors, NewFileIsDetectedWhenFirstWritten) {
    const struct {
        const char *first_line, *after_write;
    } cases[] = {{".DEVICE ZEV5602", "korva|korva %:r:S"},
                 {".device zev5501", "korva|korva %:r:S"},
                 {"        .globl  main", "asm|"}};
    for (const Editor &e : kHeadlessEditors) {
        KORVA_NEED_TOOL(e.tool, e.package);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(e.tool) + " " + c.first_line);
            TempDir dir;
            dir.write("t.vim",
                      "set rtp^=" + kEditors +
                          "vim\n"
                          "filetype plugin on\n"
                          "edit new.asm\n"
                          "let before = &filetype\n"
                          "call setline(1, ['" +
                          c.first_line +
                          "', '        NOP', '        END'])\n"
                          "write\n"
                          "call writefile([before, &filetype . '|' . &makeprg], 'out.txt')\n"
                          "qa!\n");
            Shell run = shell("cd '" + dir.path + "' && " + e.command + " </dev/null");
            std::vector<std::string> out = text_lines(file_bytes(dir.at("out.txt")));
            ASSERT_EQ(out.size(), 2u) << run.out;
            EXPECT_NE(out[0], "korva") << "an empty new file is no korva source yet";
            std::string got = out[1];
            if (std::string(c.after_write).rfind("asm|", 0) == 0)
                got = got.substr(0, got.find('|') + 1);
            EXPECT_EQ(got, c.after_write);
        }
    }
}

// How the extension finds korva-lsp and korva (editors/vscode/programs.js, plain Node.js):
// each case gives the platform, the files that exist, the setting and the environment, and
// the program that must be chosen. On Windows ".exe" may be left out of a setting, a bare
// name is looked for on Path (split at ';', the variable named in any case) and then in the
// installer's folder; korva is looked for beside the server first.
TEST(Editors, VsCodeExtensionFindsThePrograms) {
    KORVA_NEED_TOOL("node", "nodejs");
    TempDir dir;
    dir.write("t.js", "const { findProgram, findKorva } = require(" + std::string("'") + kEditors +
                          "vscode/programs.js');\n" + R"JS(
const cases = [
  // [platform, existing files, call, setting, env, folder, expected]
  ['win32', ['C:\\Program Files\\korva\\bin\\korva-lsp.exe'], 'lsp', '', {Path: 'C:\\Windows', ProgramFiles: 'C:\\Program Files'}, '',
   'C:\\Program Files\\korva\\bin\\korva-lsp.exe'],
  ['win32', ['D:\\tools\\korva-lsp.exe', 'C:\\Program Files\\korva\\bin\\korva-lsp.exe'], 'lsp', '',
   {PATH: 'C:\\Windows;D:\\tools'}, '', 'D:\\tools\\korva-lsp.exe'],
  ['win32', ['C:\\k\\bin\\korva-lsp.exe'], 'lsp', 'C:\\k\\bin\\korva-lsp', {}, '', 'C:\\k\\bin\\korva-lsp.exe'],
  ['win32', ['C:\\ws\\tools\\korva-lsp.exe'], 'lsp', 'tools\\korva-lsp', {}, 'C:\\ws', 'C:\\ws\\tools\\korva-lsp.exe'],
  ['win32', ['C:\\Users\\a\\AppData\\Local\\Programs\\korva\\bin\\korva-lsp.exe'], 'lsp', '',
   {LOCALAPPDATA: 'C:\\Users\\a\\AppData\\Local', ProgramFiles: 'C:\\Program Files'}, '',
   'C:\\Users\\a\\AppData\\Local\\Programs\\korva\\bin\\korva-lsp.exe'],
  ['win32', [], 'lsp', '', {Path: 'C:\\Windows', ProgramFiles: 'C:\\Program Files'}, '', 'korva-lsp'],
  ['win32', ['C:\\Program Files\\korva\\bin\\korva-lsp.exe', 'C:\\Program Files\\korva\\bin\\korva.exe'],
   'korva', '', {ProgramFiles: 'C:\\Program Files', PATH: 'C:\\other'}, '', 'C:\\Program Files\\korva\\bin\\korva.exe'],
  ['win32', ['C:\\Program Files\\korva\\bin\\korva.exe', 'E:\\mine\\korva.exe'], 'korva', 'E:\\mine\\korva',
   {ProgramFiles: 'C:\\Program Files'}, '', 'E:\\mine\\korva.exe'],
  ['linux', ['/opt/korva/bin/korva-lsp', '/opt/korva/bin/korva'], 'lsp', '', {PATH: '/usr/bin:/opt/korva/bin'}, '',
   '/opt/korva/bin/korva-lsp'],
  ['linux', ['/opt/korva/bin/korva-lsp', '/opt/korva/bin/korva'], 'korva', '', {PATH: '/opt/korva/bin'}, '',
   '/opt/korva/bin/korva'],
  ['linux', ['/ws/bin/korva-lsp.exe'], 'lsp', 'bin/korva-lsp', {}, '/ws', '/ws/bin/korva-lsp'],
  ['linux', [], 'lsp', '', {PATH: '/usr/bin'}, '', 'korva-lsp'],
];
for (const [platform, files, call, setting, env, folder, expected] of cases) {
  const options = { platform, env, folder, exists: (p) => files.includes(p) };
  const got = call === 'lsp' ? findProgram('korva-lsp', setting, options)
                             : findKorva(setting, findProgram('korva-lsp', '', options), options);
  console.log((got === expected ? 'ok   ' : 'FAIL ') + JSON.stringify([platform, call, setting, got]));
}
)JS");
    Shell run = shell("node '" + dir.at("t.js") + "' 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> lines = text_lines(run.out);
    EXPECT_EQ(lines.size(), 12u) << run.out;
    for (const std::string &l : lines)
        EXPECT_EQ(l.rfind("ok ", 0), 0u) << l;
}

TEST(Editors, GrammarsKnowEveryMnemonicAndReservedName) {
    std::string grammar = file_bytes(kEditors + "vscode/syntaxes/korva.tmLanguage.json");
    std::string syntax = file_bytes(kEditors + "vim/syntax/korva.vim");
    ASSERT_FALSE(grammar.empty());
    ASSERT_FALSE(syntax.empty());
    const char *words[] = {
        // the instructions and pseudo-operations
        "adc", "add", "and", "clr", "dec", "ifbit", "ifc", "ifeq", "ifgt", "iflt", "ifnc", "ifne",
        "inc", "intr", "invc", "jmp", "jp", "jsr", "ld", "ldc", "nop", "or", "rbit", "rc", "ret",
        "reti", "rlc", "rrc", "sbit", "sc", "st", "stc", "subc", "xor", "db", "dw", "end", "equ",
        "org", "device",
        // the special registers and vector locations
        "bpsel", "dat0", "halt", "hbc", "hpattern", "lbd", "lpattern", "pmc", "portgc", "portgd",
        "portgp", "pselrd", "sp", "status", "swvhi", "swvlo", "t0cntrl", "t0vhi", "t0vlo",
        "t1cntrl", "t1rahi", "t1ralo", "t1vhi", "t1vlo", "tmr1hi", "tmr1lo", "wdsvr", "wkedg",
        "wken", "wkpnd", "wuvhi", "wuvlo", "xhi", "xlo",
        // the operator words
        "eq", "ge", "gt", "high", "le", "low", "lt", "mod", "ne", "not", "shl", "shr"};
    for (const char *w : words) {
        std::regex word(std::string("[|:( ]") + w + "[|) \n]");
        EXPECT_TRUE(std::regex_search(grammar, word)) << w << " missing from the TextMate grammar";
        EXPECT_TRUE(std::regex_search(syntax, word)) << w << " missing from the Vim syntax";
    }
}

namespace {

// The tasks.json recipe of a document: the command and the first argument of its first task,
// and the working directory it asks for.
struct Recipe {
    std::string command, arg, cwd;
};

Recipe task_recipe(const std::string &doc) {
    Recipe r;
    std::size_t at = doc.find("\"tasks\"");
    if (at == std::string::npos) return r;
    std::string task = doc.substr(at, doc.find("```", at) - at);
    r.command = json_string(task, "command");
    r.cwd = json_string(task, "cwd");
    std::smatch m;
    if (std::regex_search(task, m, std::regex("\"args\"\\s*:\\s*\\[\\s*\"([^\"]*)\"")))
        r.arg = m[1];
    return r;
}

// VS Code's substitution of the variables a task uses, for the file being edited.
std::string substitute(std::string s, const std::string &workspace, const std::string &file) {
    std::size_t slash = file.rfind('/');
    std::string dir = file.substr(0, slash), base = file.substr(slash + 1);
    std::string vars[][2] = {{"${workspaceFolder}", workspace},
                             {"${fileDirname}", dir},
                             {"${fileBasenameNoExtension}", base.substr(0, base.rfind('.'))},
                             {"${file}", file}};
    for (auto &v : vars)
        for (std::size_t p; (p = s.find(v[0])) != std::string::npos;)
            s.replace(p, v[0].size(), v[1]);
    return s;
}

bool exists(const std::string &path) {
    return std::ifstream(path).good();
}

// The file a problem matcher's fileLocation makes of a name, as VS Code resolves it:
// "absolute" takes the name as it stands, "relative" joins it to the folder, "autoDetect"
// takes the joined path when that file exists and the name as it stands otherwise.
std::string resolve(const std::string &mode, const std::string &folder, const std::string &name) {
    std::string joined = folder + (name.rfind("/", 0) == 0 ? "" : "/") + name;
    if (mode == "absolute") return name;
    if (mode == "relative") return joined;
    if (mode == "autoDetect") return exists(joined) ? joined : name;
    return "(unknown fileLocation " + mode + ")";
}

} // namespace

// The task recipe of the documentation, run as VS Code runs it (from the workspace folder,
// with the variables of the file being edited), prints names that the problem matcher's
// fileLocation resolves to the very source file: neither doubled nor relative to another
// folder. A name given relative to the workspace folder resolves as well.
TEST(Editors, VsCodeTaskRecipeAndProblemMatcherAgreeOnPaths) {
    std::string json = file_bytes(kEditors + "vscode/package.json");
    std::string matcher = json.substr(json.find("\"problemMatchers\""));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        matcher, m, std::regex("\"fileLocation\"\\s*:\\s*\\[\\s*\"(\\w+)\"\\s*,\\s*\"([^\"]*)\"")));
    std::string mode = m[1], folder_var = m[2];
    std::regex re(json_string(matcher, "regexp"));
    int file_group = json_int(matcher, "file"), line_group = json_int(matcher, "line");

    for (const char *doc : {"editors/vscode/README.md", "docs/editors.md"}) {
        Recipe recipe = task_recipe(file_bytes(std::string(KORVA_SOURCE_DIR) + "/" + doc));
        SCOPED_TRACE(doc);
        ASSERT_EQ(recipe.command, "korva");
        ASSERT_FALSE(recipe.arg.empty());
        for (const char *rel : {"prog.asm", "src/prog.asm", "my dir/sub/prog.asm"}) {
            TempDir ws;
            ws.write(rel, ".DEVICE ZEV5602\n        JMP     NOWHERE\n        END\n");
            std::string file = ws.at(rel);
            std::string cwd = recipe.cwd.empty() ? ws.path : substitute(recipe.cwd, ws.path, file);
            ASSERT_EQ(cwd, ws.path) << "the task runs in the workspace folder";
            std::string folder = substitute(folder_var, ws.path, file);
            // As the recipe gives it, and relative to the workspace folder.
            std::string rel_arg = std::string(rel).substr(0, std::string(rel).rfind('.'));
            for (const std::string &arg : {substitute(recipe.arg, ws.path, file), rel_arg}) {
                Result run = run_korva(ws, {arg});
                SCOPED_TRACE(run.out);
                std::vector<Problem> found = pick(run.out, re, file_group, line_group, 1);
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(found[0].line, 2);
                EXPECT_EQ(resolve(mode, folder, found[0].file), file) << "argument " << arg;
            }
        }
    }
}
