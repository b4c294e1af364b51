// korva-dis: the disassembler. Its output, assembled again by korva, gives No
// Errors, the same address-to-byte map and, for a hex file that korva wrote,
// the same file; every byte value decodes to its form or to DB; bad hex files
// are refused with the line number and status 1.
#include <gtest/gtest.h>

#include "harness.h"
#include "kvdis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

using namespace korvatest;

namespace {

const std::string kRoot = KORVA_SOURCE_DIR;

struct Dis {
    int status = -1;
    std::string out, err;
};

// Runs korva-dis with args in dir; stdout and stderr are captured apart.
Dis run_dis(const TempDir &dir, const std::vector<std::string> &args) {
    std::string base = dir.path + ".dis";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        int out = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv{const_cast<char *>(KORVA_DIS_BINARY)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KORVA_DIS_BINARY, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Dis r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = file_bytes(base + ".out");
    r.err = file_bytes(base + ".err");
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return r;
}

// One Intel HEX record with its checksum, and the end record; CR LF as korva.
std::string record(unsigned addr, unsigned type, const std::vector<unsigned> &data) {
    char buf[8];
    std::string s = ":";
    unsigned sum = 0;
    std::vector<unsigned> all{static_cast<unsigned>(data.size()), addr >> 8, addr & 0xFF, type};
    all.insert(all.end(), data.begin(), data.end());
    for (unsigned b : all) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - sum % 256) % 256);
    return s + buf + "\r\n";
}

const std::string kEnd = ":00000001FF\r\n";

// The hex file korva writes for these bytes when an ORG starts every run of
// consecutive addresses: records of 16 bytes from the start of each run.
std::string korva_style_hex(const std::map<unsigned, unsigned> &bytes) {
    std::string hex;
    std::vector<unsigned> rec;
    unsigned start = 0, next = 0;
    for (const auto &p : bytes) {
        if (!rec.empty() && (p.first != next || rec.size() == 16)) {
            hex += record(start, 0, rec);
            rec.clear();
        }
        if (rec.empty()) start = p.first;
        rec.push_back(p.second);
        next = p.first + 1;
    }
    if (!rec.empty()) hex += record(start, 0, rec);
    return hex + kEnd;
}

struct Trip {
    Dis dis;
    std::string source, korva_out, hex;
};

// Disassembles hex for device, then assembles the result with korva.
Trip round_trip(const std::string &hex, const std::string &device) {
    TempDir dir;
    dir.write("in.hex", hex);
    Trip t;
    t.dis = run_dis(dir, {"--device", device, "-o", "out.asm", "in.hex"});
    t.source = file_bytes(dir.at("out.asm"));
    Result k = run_korva(dir, {"out"});
    t.korva_out = k.out;
    t.hex = k.file("out.hex");
    return t;
}

// The round trip gives No Errors, the same map and (same_file) the same file.
void expect_round_trip(const std::string &hex, const std::string &device, bool same_file) {
    Trip t = round_trip(hex, device);
    ASSERT_EQ(t.dis.status, 0) << t.dis.err;
    EXPECT_EQ(t.dis.err, "");
    EXPECT_NE(t.korva_out.find("\nNo Errors\n"), std::string::npos) << t.korva_out << t.source;
    EXPECT_EQ(hex_map(t.hex), hex_map(hex)) << t.source;
    if (same_file) {
        EXPECT_EQ(t.hex, hex) << t.source;
    }
}

// The device named by a source's device statement.
std::string device_of(const std::string &source) {
    std::istringstream in(source);
    std::string l;
    while (std::getline(in, l)) {
        std::transform(l.begin(), l.end(), l.begin(), ::toupper);
        if (!l.empty() && l[0] == '.' && l.find("DEVICE") != std::string::npos)
            return l.find("ZEV5501") != std::string::npos ? "ZEV5501" : "ZEV5602";
    }
    return "ZEV5602";
}

// Assembles source and checks the round trip of korva's own hex file.
void expect_source_round_trip(const std::string &source) {
    Result r = assemble(source);
    ASSERT_EQ(r.status, 0) << r.out;
    expect_round_trip(r.file("prog.hex"), device_of(source), true);
}

std::vector<std::string> files_in(const std::string &dir, const std::string &ext) {
    std::vector<std::string> paths = files_ending(dir, ext);
    for (std::string &p : paths)
        p = dir + "/" + p;
    return paths;
}

// The statement lines of a disassembly (header, device line and comments
// dropped), each without its comment and with its blanks folded to one.
std::vector<std::string> statements(const std::string &source) {
    std::vector<std::string> out;
    std::istringstream in(source);
    std::string l;
    while (std::getline(in, l)) {
        if (l.empty() || l[0] == ';' || l[0] == '.') continue;
        std::string s;
        for (char c : l.substr(0, l.find(';'))) {
            if (c == ' ' && (s.empty() || s.back() == ' ')) continue;
            s += c;
        }
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        out.push_back(s);
    }
    return out;
}

// The comment of the first line that holds text.
std::string comment_of(const std::string &source, const std::string &text) {
    std::istringstream in(source);
    std::string l;
    while (std::getline(in, l))
        if (l.find(text) != std::string::npos && l[0] != ';') return l.substr(l.find(';') + 1);
    return "";
}

// A number as the disassembly writes it: hex digits, a leading 0 before a
// letter, the H suffix.
std::string num(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    std::string s = buf;
    return (s[0] >= 'A' ? "0" : "") + s + "H";
}

std::string disassemble_bytes(unsigned addr, const std::vector<unsigned> &bytes,
                              const std::string &device,
                              std::vector<korva::DISWARN> *warnings = nullptr) {
    korva::HEXIMAGE img;
    std::string msg;
    EXPECT_EQ(korva::read_hex(record(addr, 0, bytes) + kEnd, img, msg), 0) << msg;
    std::vector<korva::DISWARN> w;
    std::string src = korva::disassemble(img, *korva::find_device(device), "t.hex", w);
    if (warnings) *warnings = w;
    return src;
}

// --- every byte value at the start of a run ---------------------------------------------

// The machine cycles of the listing, by first byte.
int cycles(unsigned b) {
    // clang-format off
    static const struct { unsigned last; int n; } runs[] = {
        {0x00, 5}, {0x01, 0}, {0x16, 1}, {0x18, 5}, {0x1F, 1}, {0x22, 3}, {0x23, 5},
        {0x24, 4}, {0x40, 3}, {0x41, 0}, {0x51, 2}, {0x52, 3}, {0x7C, 2}, {0x7D, 1},
        {0x7E, 3}, {0x7F, 5}, {0x8F, 2}, {0x9F, 0}, {0xA7, 1}, {0xBF, 2}, {0xFF, 1}};
    // clang-format on
    for (const auto &r : runs)
        if (b <= r.last) return r.n;
    return -1;
}

// Each first byte followed by 01 08 (no opcode starts with either): the form,
// with %b for the bit number; "DB" where no form starts; 5602 marks the forms
// that only the ZEV5602 has. The JP codes C1..FF are checked apart.
struct Row {
    unsigned lo, hi;
    const char *text;
    bool only5602;
};

// clang-format off
const Row kForms[] = {
    {0x00, 0x00, "INTR", false},            {0x01, 0x01, "DB", false},
    {0x02, 0x02, "ADC A,[X]", false},       {0x03, 0x03, "ADD A,[X]", false},
    {0x04, 0x04, "AND A,[X]", false},       {0x05, 0x05, "OR A,[X]", false},
    {0x06, 0x06, "SUBC A,[X]", false},      {0x07, 0x07, "XOR A,[X]", false},
    {0x08, 0x08, "DB", false},              {0x09, 0x09, "IFEQ A,[X]", false},
    {0x0A, 0x0A, "IFGT A,[X]", false},      {0x0B, 0x0B, "IFNE A,[X]", false},
    {0x0C, 0x0C, "DEC X", false},           {0x0D, 0x0D, "INC X", false},
    {0x0E, 0x0E, "LD A,[X]", false},        {0x0F, 0x0F, "CLR X", false},
    {0x10, 0x10, "DB", false},              {0x11, 0x11, "ST A,[X]", false},
    {0x12, 0x12, "INVC", false},            {0x13, 0x13, "RRC A", false},
    {0x14, 0x14, "DB", false},              {0x15, 0x15, "RLC A", false},
    {0x16, 0x16, "CLR A", false},           {0x17, 0x17, "RET", false},
    {0x18, 0x18, "RETI", false},            {0x19, 0x19, "IFC", false},
    {0x1A, 0x1A, "DEC A", false},           {0x1B, 0x1B, "INC A", false},
    {0x1C, 0x1C, "NOP", false},             {0x1D, 0x1D, "SC", false},
    {0x1E, 0x1E, "RC", false},              {0x1F, 0x1F, "IFNC", false},
    {0x20, 0x20, "IFEQ 01H,#08H", false},   {0x21, 0x21, "LD 01H,#08H", false},
    {0x22, 0x22, "LD 08H,01H", false},      {0x23, 0x23, "JSR 0801H", false},
    {0x24, 0x24, "JMP 0801H", false},       {0x25, 0x25, "LD X,#0801H", false},
    {0x26, 0x26, "IFEQ X,#0801H", false},   {0x27, 0x27, "IFGT X,#0801H", false},
    {0x28, 0x28, "IFLT X,#0801H", false},   {0x29, 0x3F, "DB", false},
    {0x40, 0x40, "ST A,[#01H,X]", false},   {0x41, 0x41, "DB", false},
    {0x42, 0x42, "ADC A,01H", false},       {0x43, 0x43, "ADD A,01H", false},
    {0x44, 0x44, "OR A,01H", false},        {0x45, 0x45, "XOR A,01H", false},
    {0x46, 0x46, "LD A,01H", false},        {0x47, 0x47, "ST A,01H", false},
    {0x48, 0x4F, "SBIT %b,01H", false},     {0x50, 0x50, "AND A,01H", false},
    {0x51, 0x51, "LD A,#01H", false},       {0x52, 0x52, "LD A,[#01H,X]", false},
    {0x53, 0x53, "SUBC A,01H", false},      {0x54, 0x54, "IFNE A,01H", false},
    {0x55, 0x55, "IFGT A,01H", false},      {0x56, 0x56, "IFEQ A,01H", false},
    {0x57, 0x57, "IFNE A,#01H", false},     {0x58, 0x5F, "IFBIT %b,01H", false},
    {0x60, 0x60, "ADC A,#01H", false},      {0x61, 0x61, "AND A,#01H", false},
    {0x62, 0x62, "OR A,#01H", false},       {0x63, 0x63, "SUBC A,#01H", false},
    {0x64, 0x64, "XOR A,#01H", false},      {0x65, 0x65, "IFEQ A,#01H", false},
    {0x66, 0x66, "ADD A,#01H", false},      {0x67, 0x67, "IFGT A,#01H", false},
    {0x68, 0x6F, "RBIT %b,01H", false},     {0x70, 0x75, "DB", false},
    {0x76, 0x76, "IFEQ A,[#01H,X]", true},  {0x77, 0x77, "IFGT A,[#01H,X]", true},
    {0x78, 0x78, "IFNE A,[#01H,X]", true},  {0x79, 0x79, "RLC 01H", false},
    {0x7A, 0x7A, "RRC 01H", false},         {0x7B, 0x7B, "DEC 01H", false},
    {0x7C, 0x7C, "INC 01H", false},         {0x7D, 0x7D, "CLR 01H", false},
    {0x7E, 0x7E, "JMP [#01H,X]", true},     {0x7F, 0x7F, "JSR [#01H,X]", true},
    {0x80, 0x87, "LDC %b,01H", false},      {0x88, 0x8F, "STC %b,01H", false},
    {0x90, 0x9F, "DB", false},              {0xA0, 0xA7, "IFBIT %b,A", false},
    {0xA8, 0xAF, "DB", false},              {0xB0, 0xB7, "SBIT %b,[X]", false},
    {0xB8, 0xBF, "RBIT %b,[X]", false},     {0xC0, 0xC0, "DB", false},
};
// clang-format on

// JP at start with code v: to start + 1 - v (v 1..31), start + 1 + v - 32
// (v 32..63). Its own address carries a label; the two bytes after it are
// data, so every other target is written as a distance.
std::string jp_text(unsigned b, unsigned start) {
    int v = static_cast<int>(b & 0x3F);
    int d = v < 32 ? 1 - v : v - 31;
    if (d == 0) return "L" + num(start, 4).substr(0, 4) + ": JP L" + num(start, 4).substr(0, 4);
    return d < 0 ? "JP $-" + num(static_cast<unsigned>(-d), 1) : "JP $+" + num(d, 1);
}

class EveryByte : public ::testing::TestWithParam<const char *> {};

TEST_P(EveryByte, DecodesToItsFormOrDb) {
    const std::string device = GetParam();
    const unsigned start = device == "ZEV5602" ? 0x800 : 0xC00;
    std::map<unsigned, std::string> expect;
    for (const Row &r : kForms)
        for (unsigned b = r.lo; b <= r.hi; b++) {
            std::string t = r.only5602 && device != "ZEV5602" ? "DB" : r.text;
            std::string::size_type p = t.find("%b");
            if (p != std::string::npos) t.replace(p, 2, std::to_string(b & 7));
            expect[b] = t;
        }
    for (unsigned b = 0xC1; b <= 0xFF; b++)
        expect[b] = jp_text(b, start);
    ASSERT_EQ(expect.size(), 256u);

    for (unsigned b = 0; b < 256; b++) {
        SCOPED_TRACE("first byte " + num(b, 2));
        std::string src = disassemble_bytes(start, {b, 0x01, 0x08}, device);
        std::vector<std::string> st = statements(src);
        ASSERT_GE(st.size(), 2u) << src;
        std::string want = expect[b];
        if (want == "DB") {
            EXPECT_EQ(st[0].compare(0, 3 + num(b, 2).size(), "DB " + num(b, 2)), 0) << src;
            continue;
        }
        EXPECT_EQ(st[0], want) << src;
        char c[16];
        std::snprintf(c, sizeof c, " %d cycle%s", cycles(b), cycles(b) == 1 ? "" : "s");
        std::istringstream in(src); /* the header, the device line, the statement */
        std::string line;
        for (int k = 0; k < 3; k++)
            std::getline(in, line);
        EXPECT_NE(line.find(c), std::string::npos) << "cycles: " << line;
    }
}

TEST_P(EveryByte, RoundTripsAtTheStartOfEachRun) {
    // All 256 first bytes in one image, each starting its own run of three bytes.
    const std::string device = GetParam();
    const unsigned start = device == "ZEV5602" ? 0x800 : 0xC00;
    std::map<unsigned, unsigned> bytes;
    for (unsigned b = 0; b < 256; b++) {
        bytes[start + 4 * b] = b;
        bytes[start + 4 * b + 1] = 0x01;
        bytes[start + 4 * b + 2] = 0x08;
    }
    expect_round_trip(korva_style_hex(bytes), device, true);
}

INSTANTIATE_TEST_SUITE_P(Devices, EveryByte, ::testing::Values("ZEV5602", "ZEV5501"));

// --- round trips of assembled programs -----------------------------------------------------

TEST(DisRoundTrip, EveryExample) {
    std::vector<std::string> sources = files_in(kRoot + "/examples", ".asm");
    ASSERT_FALSE(sources.empty());
    for (const std::string &path : sources) {
        SCOPED_TRACE(path);
        expect_source_round_trip(file_bytes(path));
    }
}

// The end-to-end sources that assemble clean: the manual's examples, the
// regression sources and the fuzzer's seeds, whichever of them give No Errors.
// A clean source that writes an address twice (data over data) is refused.
TEST(DisRoundTrip, CleanEndToEndSources) {
    std::vector<std::string> sources = files_in(kRoot + "/docs/examples", ".asm");
    for (const char *dir : {"/tests/regress", "/fuzz/corpus"})
        for (const std::string &p : files_in(kRoot + dir, ".asm"))
            sources.push_back(p);
    int clean = 0;
    for (const std::string &path : sources) {
        SCOPED_TRACE(path);
        std::string source = file_bytes(path);
        Result r = assemble(source);
        if (r.status != 0) continue;
        clean++;
        std::string hex = r.file("prog.hex");
        if (hex_bytes(hex).size() != hex_map(hex).size()) {
            Trip t = round_trip(hex, device_of(source));
            EXPECT_EQ(t.dis.status, 1);
            EXPECT_NE(t.dis.err.find("given twice"), std::string::npos) << t.dis.err;
            continue;
        }
        expect_round_trip(hex, device_of(source), true);
    }
    EXPECT_GT(clean, 0) << "no clean source found";
}

// Statements whose encoding has a rule of its own, one source per device.
TEST(DisRoundTrip, EncodingRules) {
    expect_source_round_trip(on_device("\tld a,#1\n\tLD 10H,20H\n\tLD 10H,#5\n\tLD X,#123H\n"
                                       "\tIFLT X,#800H\n\tIFEQ A,[#4,X]\n\tCLR PORTGD\n"
                                       "\tLD A,[#5,X]\n\tST A,[#0FFH,X]\n\tJP $\n\tJP $+1\n"
                                       "\tJP $+32\n\tJP $-30\n\tJMP 123H\n\tJSR 0FFFH\n"
                                       "\tJMP [#10H,X]\n\tSBIT 3,PORTGD\n\tRBIT 7,20H\n"
                                       "\tSTC 8,10H\n\tSTC 9,10H\n\tIFBIT 2,A\n\tSBIT 5,[X]\n"
                                       "\tRBIT 5,[X]\n\tDB 'ABC',-1,255\n\tDW 1234H\n"
                                       "\tORG $+3\n\tNOP\n\tORG $\n\tLD SP,#6FH\n\tEND 900H\n"));
    expect_source_round_trip(on_device("\tLD A,[#5,X]\n\tST A,[#6,X]\n\tJP $+32\n\tJSR 0FFFH\n"
                                       "\tORG 0FF0H\n\tDB 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n",
                                       "ZEV5501"));
}

// A program holding every form with random operands, with data, gaps (ORG
// $+n) and record cuts (ORG $), on each device and for several seeds.
std::string random_program(unsigned seed, bool zev5602) {
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    auto hexv = [&](unsigned v) { return num(v, 1); };
    const char *regs[] = {"PORTGD", "PORTGC", "SP", "STATUS", "HBC", "XLO", "PSELRD"};
    std::vector<std::string> forms = {
        "LD A,#i", "LD A,m",   "LD A,[X]",    "LD A,[#i,X]", "LD m,#i",   "LD m,m",    "LD X,#w",
        "ST A,m",  "ST A,[X]", "ST A,[#i,X]", "IFEQ m,#i",   "IFEQ X,#w", "IFGT X,#w", "IFLT X,#w",
        "RLC A",   "RRC A",    "RLC m",       "RRC m",       "INC A",     "INC X",     "INC m",
        "DEC A",   "DEC X",    "DEC m",       "CLR A",       "CLR X",     "CLR m",     "IFC",
        "IFNC",    "RC",       "SC",          "INTR",        "INVC",      "NOP",       "RET",
        "RETI",    "JP j",     "JMP t",       "JSR t",       "SBIT b,m",  "RBIT b,m",  "IFBIT b,m",
        "LDC b,m", "STC b,m",  "IFBIT b,A",   "SBIT b,[X]",  "RBIT b,[X]"};
    for (const char *mn : {"ADC", "ADD", "AND", "OR", "SUBC", "XOR", "IFEQ", "IFGT", "IFNE"})
        for (const char *ops : {" A,#i", " A,m", " A,[X]"})
            forms.push_back(std::string(mn) + ops);
    if (zev5602)
        for (const char *f :
             {"IFEQ A,[#i,X]", "IFGT A,[#i,X]", "IFNE A,[#i,X]", "JMP [#i,X]", "JSR [#i,X]"})
            forms.push_back(f);
    std::vector<std::string> lines;
    for (int rep = 0; rep < 3; rep++)
        for (const std::string &f : forms)
            lines.push_back(f);
    std::shuffle(lines.begin(), lines.end(), rng);

    std::string src;
    int n = static_cast<int>(lines.size());
    for (int k = 0; k < n; k++) {
        std::string out;
        for (char c : lines[k]) {
            switch (c) {
            case 'i': out += hexv(pick(256)); break;
            case 'm': out += pick(4) ? hexv(pick(256)) : regs[pick(7)]; break;
            case 'w': out += hexv(pick(0x1000)); break;
            case 'b': out += std::to_string(pick(8)); break;
            case 'j': {
                int d = static_cast<int>(pick(63)) - 30;
                out += d < 0 ? "$-" + std::to_string(-d) : "$+" + std::to_string(d);
                break;
            }
            case 't': out += pick(2) ? "T" + std::to_string(pick(n)) : hexv(pick(0x1000)); break;
            default: out += c;
            }
        }
        src += "T" + std::to_string(k) + ":\t" + out + "\n";
        switch (pick(12)) {
        case 0: src += "\tORG $+" + std::to_string(1 + pick(6)) + "\n"; break;
        case 1: src += "\tORG $\n"; break;
        case 2: src += "\tDB " + hexv(pick(256)) + "," + hexv(pick(256)) + "\n"; break;
        default: break;
        }
    }
    return on_device(src, zev5602 ? "ZEV5602" : "ZEV5501");
}

TEST(DisRoundTrip, EveryFormWithRandomOperands) {
    for (bool zev5602 : {true, false})
        for (unsigned seed = 1; seed <= 12; seed++) {
            SCOPED_TRACE((zev5602 ? "ZEV5602 seed " : "ZEV5501 seed ") + std::to_string(seed));
            expect_source_round_trip(random_program(seed, zev5602));
        }
}

// --- what the output looks like ----------------------------------------------------------

TEST(DisOutput, HeaderDeviceOrgAndEnd) {
    TempDir dir;
    dir.write("prog.hex", record(0x900, 0, {0x1C}) + record(0x910, 0, {0x1C}) + kEnd);
    Dis r = run_dis(dir, {"prog.hex"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first.compare(0, 2, "; "), 0) << first;
    EXPECT_NE(first.find("prog.hex"), std::string::npos) << first;
    EXPECT_EQ(second, ".DEVICE ZEV5602");
    EXPECT_EQ(statements(r.out),
              (std::vector<std::string>{"ORG 0900H", "NOP", "ORG 0910H", "NOP", "END"}));
    EXPECT_NE(comment_of(r.out, "NOP").find("0900  1C"), std::string::npos) << r.out;

    // At the device's start no ORG is needed.
    EXPECT_EQ(statements(disassemble_bytes(0xC00, {0x1C}, "ZEV5501")),
              (std::vector<std::string>{"NOP", "END"}));
}

// A record that ends short of 16 bytes with the next one continuing at the
// next address: korva cut it at an ORG, so the output has one there, and no
// instruction spans the cut. After a full record no ORG is needed.
TEST(DisOutput, OrgWhereARecordEndsShort) {
    std::string cut = record(0x800, 0, {0x24}) + record(0x801, 0, {0x00, 0x08}) + kEnd;
    Trip t = round_trip(cut, "ZEV5602");
    EXPECT_EQ(statements(t.source),
              (std::vector<std::string>{"DB 24H", "ORG 0801H", "INTR", "DB 08H", "END"}));
    EXPECT_EQ(t.hex, cut);

    std::vector<unsigned> sixteen(16, 0x1C);
    std::string full = record(0x800, 0, sixteen) + record(0x810, 0, {0x1C}) + kEnd;
    t = round_trip(full, "ZEV5602");
    EXPECT_EQ(t.source.find("ORG"), std::string::npos) << t.source;
    EXPECT_EQ(t.hex, full);
}

TEST(DisOutput, LabelsOnTargetsThatStartAnInstruction) {
    // NOP; JMP to the NOP; JP into the middle of the JMP; JSR into itself;
    // JP to the next instruction; JMP to an address outside the image.
    std::string src = disassemble_bytes(
        0x800, {0x1C, 0x24, 0x00, 0x08, 0xC3, 0x23, 0x06, 0x08, 0xE0, 0x17, 0x24, 0x34, 0x02},
        "ZEV5602");
    EXPECT_EQ(statements(src),
              (std::vector<std::string>{"L0800: NOP", "JMP L0800", "JP $-2H", "JSR 0806H",
                                        "JP L0809", "L0809: RET", "JMP 0234H", "END"}))
        << src;
}

TEST(DisOutput, DataMemoryOperandsTakeTheSpecialRegisterNames) {
    // clang-format off
    const struct { unsigned m; const char *text; } cases[] = {
        {0xB2, "PORTGD"}, {0xCE, "SP"}, {0xA0, "HBC"}, {0xCF, "STATUS"}, {0xBF, "XLO"},
        {0xB8, "0B8H"},   // no name
        {0xFC, "0FCH"},   // SWVLO is 0FFCH in program memory, not this data address
        {0x20, "20H"},    {0x05, "05H"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(statements(disassemble_bytes(0x800, {0x7D, c.m}, "ZEV5602"))[0],
                  std::string("CLR ") + c.text);
        EXPECT_EQ(statements(disassemble_bytes(0x800, {0x22, 0x10, c.m}, "ZEV5602"))[0],
                  std::string("LD ") + c.text + ",10H");
    }
}

// Bytes that korva would not give back as the same instruction are data.
TEST(DisOutput, FormsThatDoNotComeBackAreData) {
    // clang-format off
    const struct { const char *what; std::vector<unsigned> bytes; const char *device; } cases[] = {
        {"JP code 0",                  {0xC0},             "ZEV5602"},
        {"indexed compare on ZEV5501", {0x76, 0x04},       "ZEV5501"},
        {"indexed jump on ZEV5501",    {0x7E, 0x10},       "ZEV5501"},
        {"form past the end of a run", {0x21, 0x10},       "ZEV5602"},
        {"JMP to 1000H (B)",           {0x24, 0x00, 0x10}, "ZEV5602"},
        {"JSR to 0FFFFH (B)",          {0x23, 0xFF, 0xFF}, "ZEV5602"},
        {"LD X,#1000H (V)",            {0x25, 0x00, 0x10}, "ZEV5602"},
        {"IFLT X,#0F000H (V)",         {0x28, 0x00, 0xF0}, "ZEV5501"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned start = std::string(c.device) == "ZEV5602" ? 0x800 : 0xC00;
        std::string src = disassemble_bytes(start, c.bytes, c.device);
        std::vector<std::string> st = statements(src);
        EXPECT_EQ(st[0].compare(0, 3 + num(c.bytes[0], 2).size(), "DB " + num(c.bytes[0], 2)), 0)
            << src;
        std::map<unsigned, unsigned> bytes;
        for (unsigned k = 0; k < c.bytes.size(); k++)
            bytes[start + k] = c.bytes[k];
        expect_round_trip(korva_style_hex(bytes), c.device, true);
    }
}

// Bytes outside program memory are written as data at their addresses with a
// warning; korva flags them, but the map is the same.
TEST(DisOutput, BytesOutsideProgramMemory) {
    // clang-format off
    const struct { const char *device; std::string hex; const char *range; } cases[] = {
        {"ZEV5602", record(0x7FE, 0, {0x1C, 0x1C, 0x1C, 0x1C}) + kEnd, "07FEH to 07FFH"},
        {"ZEV5501", record(0x800, 0, {0x51, 0x05}) + record(0xC00, 0, {0x51, 0x05}) + kEnd,
                    "0800H to 0801H"},
        {"ZEV5602", record(0xFFE, 0, {0x1C, 0x24, 0x00, 0x08}) + kEnd, "1000H to 1001H"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        Trip t = round_trip(c.hex, c.device);
        EXPECT_EQ(t.dis.status, 0);
        EXPECT_NE(t.dis.err.find("korva-dis: in.hex:1: warning: bytes at " + std::string(c.range)),
                  std::string::npos)
            << t.dis.err;
        EXPECT_EQ(hex_map(t.hex), hex_map(c.hex)) << t.source;
        EXPECT_NE(t.source.find("DB"), std::string::npos);
    }
    // The instruction at the end of program memory may not run past it.
    std::vector<korva::DISWARN> w;
    std::string src = disassemble_bytes(0xFFE, {0x1C, 0x24, 0x00, 0x08}, "ZEV5602", &w);
    EXPECT_EQ(statements(src),
              (std::vector<std::string>{"ORG 0FFEH", "NOP", "DB 24H", "DB 00H,08H", "END"}));
    ASSERT_EQ(w.size(), 1u);
}

// --- bad input and the command line -------------------------------------------------------

TEST(DisInput, BadHexIsRefusedWithItsLineNumber) {
    std::string good = record(0x800, 0, {0x12, 0x34, 0x56}); // :0308000012345659
    // clang-format off
    const struct { const char *what; std::string hex; int line; const char *msg; } cases[] = {
        {"wrong checksum",      ":0308000012345658\r\n" + kEnd,                1, "wrong checksum 58H"},
        {"short line",          ":03080000123456\r\n" + kEnd,                  1, "short line"},
        {"shorter than a record", good + ":0308\r\n" + kEnd,                   2, "short line"},
        {"long line",           ":020800001234565900\r\n" + kEnd,              1, "long line"},
        {"bad digit",           ":03080000123G5659\r\n" + kEnd,                1, "bad hex digit 'G'"},
        {"blank inside",        ":0308000012 45659\r\n" + kEnd,                1, "bad hex digit"},
        {"missing start code",  "0308000012345659\r\n" + kEnd,                 1, "start code"},
        {"empty line",          good + "\r\n" + kEnd,                          2, "empty line"},
        {"missing end record",  good,                                          2, "missing end record"},
        {"empty file",          "",                                            1, "missing end record"},
        {"unknown record type", good + record(0, 6, {0, 0}) + kEnd,            2, "unknown record type 06H (00 to 05 are read)"},
        {"short linear base",   record(0, 4, {0}) + good + kEnd,               1, "extended linear address record needs 2 data bytes, this one has 1"},
        {"long segment base",   record(0, 2, {0, 0, 0}) + good + kEnd,         1, "extended segment address record needs 2 data bytes"},
        {"short start address", record(0, 5, {8, 0}) + kEnd,                  1, "start linear address record needs 4 data bytes"},
        {"above 0FFFFH, linear", good + record(0, 4, {0, 1}) + record(0x10, 0, {1}) + kEnd, 3,
                                "data at 10010H lies above 0FFFFH, beyond a ZEVx image (the record's address 0010H after the extended linear address 0001H of line 2)"},
        {"above 0FFFFH, segment", record(0, 2, {0x0F, 0x80}) + record(0x800, 0, {1, 2}) + kEnd, 2,
                                "data at 10000H lies above 0FFFFH"},
        {"past 0FFFFH after a zero base", record(0, 4, {0, 0}) + record(0xFFFE, 0, {1, 2, 3}) + kEnd, 2,
                                "data at 10000H lies above 0FFFFH"},
        {"overlap through a base", good + record(0, 2, {0, 0x80}) + record(2, 0, {9}) + kEnd, 3,
                                "address 0802H given twice (first on line 1)"},
        {"overlapping records", good + record(0x802, 0, {0xAA, 0xBB}) + kEnd,  2,
                                "address 0802H given twice (first on line 1)"},
        {"same record twice",   good + good + kEnd,                            2, "address 0800H given twice"},
        {"past 0FFFFH",         record(0xFFFE, 0, {1, 2, 3}) + kEnd,           1, "past address 0FFFFH"},
        {"end record with data", good + record(0, 1, {5}),                     2, "end record with data"},
        {"text after the end",  kEnd + good,                                   2, "after the end record"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("bad.hex", c.hex);
        Dis r = run_dis(dir, {"bad.hex"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::string prefix = "korva-dis: bad.hex:" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
        EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(DisInput, LineEndsAndLowerCaseDigits) {
    // LF alone, lower-case digits and blank lines after the end record are read.
    std::string hex = ":0308000012345659\n:0208030051abf7\n:00000001ff\n\n";
    korva::HEXIMAGE img;
    std::string msg;
    ASSERT_EQ(korva::read_hex(hex, img, msg), 0) << msg;
    EXPECT_EQ(img.bytes.size(), 5u);
    EXPECT_EQ(img.bytes.at(0x804).value, 0xAB);
    EXPECT_EQ(img.recs.size(), 2u);
    EXPECT_EQ(img.recs[1].line, 2);
}

TEST(DisCommandLine, OptionsStatusAndStreams) {
    TempDir dir;
    dir.write("good.hex", record(0x800, 0, {0x1C}) + kEnd);
    // clang-format off
    const struct { std::vector<std::string> args; int status; const char *out; const char *err; } cases[] = {
        {{"--version"},                          0, "korva-dis 1.0.0\n", ""},
        {{"--help"},                             0, "usage: korva-dis",   ""},
        {{},                                     2, "",                   "no input file"},
        {{"--bogus", "good.hex"},                2, "",                   "unknown option '--bogus'"},
        {{"good.hex", "--device"},               2, "",                   "needs a device name"},
        {{"--device", "ZEV9999", "good.hex"},    2, "",                   "unknown device 'ZEV9999'"},
        {{"good.hex", "good.hex"},               2, "",                   "more than one input file"},
        {{"-o"},                                 2, "",                   "-o needs a file name"},
        {{"missing.hex"},                        1, "",                   "korva-dis: missing.hex: cannot read"},
        {{"."},                                  1, "",                   "korva-dis: .: cannot read"},
        {{"good.hex"},                           0, ".DEVICE ZEV5602\n",  ""},
        {{"--device", "zev5501", "good.hex"},    0, ".DEVICE ZEV5501\n",  "warning"},
        {{"--device=ZEV5501", "good.hex"},       0, ".DEVICE ZEV5501\n",  "warning"},
        {{"--data", "0800-0800", "good.hex"},    0, "DB      1CH",        ""},
        {{"--data=0800-0800", "good.hex"},       0, "DB      1CH",        ""},
        {{"good.hex", "--data"},                 2, "",                   "--data needs a range"},
        {{"--data", "0801-0800", "good.hex"},    2, "",                   "bad data range '0801-0800'"},
        {{"--data", "0800", "good.hex"},         2, "",                   "bad data range '0800'"},
        {{"--data", "10000-10001", "good.hex"},  2, "",                   "bad data range"},
        {{"--data", "08G0-0900", "good.hex"},    2, "",                   "bad data range"},
        {{"--data", "-0900", "good.hex"},        2, "",                   "bad data range"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        Dis r = run_dis(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.out) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        } else if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage: korva-dis"), std::string::npos);
        }
    }
    EXPECT_EQ(run_dis(dir, {"--version"}).out, "korva-dis 1.0.0\n");

    // -o writes the source to the file and nothing to standard output.
    Dis to_stdout = run_dis(dir, {"good.hex"});
    Dis to_file = run_dis(dir, {"-o", "out.asm", "good.hex"});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(file_bytes(dir.at("out.asm")), to_stdout.out);
    Dis no_dir = run_dis(dir, {"-o", "nodir/out.asm", "good.hex"});
    EXPECT_EQ(no_dir.status, 1);
    EXPECT_NE(no_dir.err.find("korva-dis: nodir/out.asm: cannot write"), std::string::npos);
}

// -o never writes over anything of that name unless --force says so: the usual case is the
// source that the hex file came from. Refused, the old file stays as it was.
TEST(DisCommandLine, OutputOverAnExistingFileNeedsForce) {
    TempDir dir;
    dir.write("prog.hex", record(0x800, 0, {0x1C}) + kEnd);
    const std::string source = "; the commented source\n.DEVICE ZEV5602\n        RC\n        END\n";
    ASSERT_EQ(symlink("nowhere.asm", dir.at("dangling.asm").c_str()), 0);
    ASSERT_EQ(mkdir(dir.at("adir").c_str(), 0755), 0);
    const std::string fresh = run_dis(dir, {"prog.hex"}).out;
    // clang-format off
    const struct { const char *target; std::vector<std::string> extra; int status; } cases[] = {
        {"prog.asm",     {},          2},
        {"dangling.asm", {},          2},   // a link to nowhere would write its target
        {"adir",         {},          2},
        {"adir",         {"--force"}, 1},   // forced, it still cannot write a directory
        {"prog.asm",     {"--force"}, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.extra.empty() ? "" : " --force"));
        dir.write("prog.asm", source);
        std::vector<std::string> args{"-o", c.target};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("prog.hex");
        Dis r = run_dis(dir, args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.status == 2) {
            EXPECT_NE(r.err.find(std::string("korva-dis: ") + c.target +
                                 " exists: give --force to write over it"),
                      std::string::npos)
                << r.err;
        }
        EXPECT_EQ(file_bytes(dir.at("prog.asm")), c.status == 0 ? fresh : source);
    }
    EXPECT_NE(access(dir.at("nowhere.asm").c_str(), F_OK), 0) << "the link's target was made";
    // --force before -o, and a new file needs no --force.
    Dis before = run_dis(dir, {"--force", "-o", "prog.asm", "prog.hex"});
    EXPECT_EQ(before.status, 0) << before.err;
    Dis new_file = run_dis(dir, {"-o", "new.asm", "prog.hex"});
    EXPECT_EQ(new_file.status, 0) << new_file.err;
    EXPECT_EQ(file_bytes(dir.at("new.asm")), fresh);
}

} // namespace

namespace {

// The example in docs/korva-dis.md is what korva-dis writes for it.
TEST(DisManual, ExampleIsTheProgramsOutput) {
    std::string md = file_bytes(kRoot + "/docs/korva-dis.md");
    const std::string marker = "<!-- korva-dis: examples/blink5602.hex -->\n```asm\n";
    std::string::size_type at = md.find(marker);
    ASSERT_NE(at, std::string::npos);
    at += marker.size();
    std::string quoted = md.substr(at, md.find("```", at) - at);
    TempDir dir;
    dir.write("blink5602.hex", file_bytes(kRoot + "/examples/blink5602.hex"));
    Dis r = run_dis(dir, {"blink5602.hex"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(quoted, r.out);
}

TEST(DisManual, ManPageFormatsWithoutWarnings) {
    std::string page = kRoot + "/docs/korva-dis.1";
    ASSERT_FALSE(file_bytes(page).empty());
    KORVA_NEED_TOOL("groff", "groff-base");
    EXPECT_EQ(shell("groff -man -ww -z '" + page + "'").out, "");
}

} // namespace

namespace {

// --- other tools' hex files and data ranges -------------------------------------------------

// Disassembles in.hex in dir with extra arguments, assembles the result with korva and
// compares the two images with srecord's srec_cmp; returns the source.
std::string expect_image_round_trip(const TempDir &dir, const std::string &device,
                                    const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args{"--device", device, "-o", "out.asm"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("in.hex");
    Dis d = run_dis(dir, args);
    EXPECT_EQ(d.status, 0) << d.err;
    Result k = run_korva(dir, {"out"});
    std::string source = file_bytes(dir.at("out.asm"));
    EXPECT_NE(k.out.find("\nNo Errors\n"), std::string::npos) << k.out << source;
    Shell cmp = shell("cd '" + dir.path + "' && srec_cmp in.hex -intel out.hex -intel");
    EXPECT_EQ(cmp.status, 0) << cmp.out << file_bytes(dir.at("in.hex")) << source;
    return source;
}

// srec_cat and objcopy write each example's image with the records they choose: an
// extended linear address record first (srec_cat), 32-byte records, start addresses of both
// kinds. korva-dis reads them all, and korva assembles its output to the same image.
TEST(DisOtherTools, SrecCatAndObjcopyHexRoundTrips) {
    KORVA_NEED_TOOL("srec_cat", "srecord");
    KORVA_NEED_TOOL("srec_cmp", "srecord");
    KORVA_NEED_TOOL("objcopy", "binutils");
    const struct {
        const char *what, *command, *note;
    } tools[] = {
        {"srec_cat", "srec_cat korva.hex -intel -o in.hex -intel", nullptr},
        {"srec_cat, start address",
         "srec_cat korva.hex -intel -execution-start-address=0x800 "
         "-o in.hex -intel",
         "start linear address 00000800H, which a korva source does not state\n"},
        {"objcopy", "objcopy -I ihex -O ihex korva.hex in.hex", nullptr},
        {"objcopy, start address", "objcopy -I ihex -O ihex --set-start 0x800 korva.hex in.hex",
         "start segment address (CS:IP) 0000:0800H"},
    };
    for (const std::string &example : files_in(kRoot + "/examples", ".hex")) {
        std::string name = example.substr(example.rfind('/') + 1);
        std::string device = name.find("5501") != std::string::npos ? "ZEV5501" : "ZEV5602";
        for (const auto &t : tools) {
            SCOPED_TRACE(name + " through " + t.what);
            TempDir dir;
            dir.write("korva.hex", file_bytes(example));
            Shell made = shell("cd '" + dir.path + "' && " + t.command);
            ASSERT_EQ(made.status, 0) << made.out;
            std::string source = expect_image_round_trip(dir, device);
            if (t.note) {
                EXPECT_NE(source.find(t.note), std::string::npos) << source;
            }
        }
    }
    // srec_cat's first record is the one that stopped korva-dis before.
    TempDir dir;
    dir.write("korva.hex", file_bytes(kRoot + "/examples/blink5602.hex"));
    shell("cd '" + dir.path + "' && srec_cat korva.hex -intel -o in.hex -intel");
    EXPECT_EQ(file_bytes(dir.at("in.hex")).rfind(":020000040000FA", 0), 0u);
}

// Hand-made bases: a segment or a linear base moves the records after it; the image is the
// one at the absolute addresses.
TEST(DisOtherTools, ExtendedAddressRecordsMoveTheDataRecords) {
    KORVA_NEED_TOOL("srec_cmp", "srecord");
    const struct {
        const char *what;
        std::string hex;
        unsigned first; // the absolute address of the first byte
    } cases[] = {
        {"segment 0080H", record(0, 2, {0x00, 0x80}) + record(0x0010, 0, {0x1C, 0x17}) + kEnd,
         0x810},
        {"segment then linear 0",
         record(0, 2, {0x00, 0x90}) + record(0, 0, {0x1C}) + record(0, 4, {0, 0}) +
             record(0x800, 0, {0x17}) + kEnd,
         0x800},
        {"linear 0 before each record",
         record(0, 4, {0, 0}) + record(0x800, 0, {0x1C}) + record(0, 4, {0, 0}) +
             record(0x801, 0, {0x17}) + kEnd,
         0x800},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        korva::HEXIMAGE img;
        std::string msg;
        ASSERT_EQ(korva::read_hex(c.hex, img, msg), 0) << msg;
        EXPECT_EQ(img.bytes.begin()->first, c.first);
        TempDir dir;
        dir.write("in.hex", c.hex);
        expect_image_round_trip(dir, "ZEV5602");
    }
}

// --data FIRST-LAST: the bytes of the range come out as DB lines, an instruction before it
// stops short of it, and the round trip still gives korva's own file.
TEST(DisData, RangesComeOutAsDbAndTheRoundTripHolds) {
    // LD 20H,#0FFH; RET; then a table of eight bytes that read as instructions; NOP.
    std::string source = on_device("        LD      20H,#0FFH\n"
                                   "        RET\n"
                                   "TABLE:  DB      21H,40H,41H,17H,1CH,21H,20H,0FFH\n"
                                   "        NOP\n");
    Result r = assemble(source);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string hex = r.file("prog.hex");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> statements;
    } cases[] = {
        {{}, {"LD 20H,#0FFH", "RET", "LD 40H,#41H", "RET", "NOP", "LD 20H,#0FFH", "NOP", "END"}},
        {{"--data", "0804-080B"},
         {"LD 20H,#0FFH", "RET", "DB 21H,40H,41H,17H,1CH,21H,20H,0FFH", "NOP", "END"}},
        // Two ranges, each inside an instruction: the instruction before a range becomes DB
        // (LD 20H,#0FFH at 0800H, LD 40H,#41H at 0804H), the bytes after it decode anew.
        {{"--data", "0801-0801", "--data=0806-0807"},
         {"DB 21H,20H", "JP $+20H", "RET", "DB 21H,40H,41H,17H", "NOP", "LD 20H,#0FFH", "NOP",
          "END"}},
        // A range beyond the image changes nothing; a range over all of it leaves only DB.
        {{"--data", "0F00-0FFF"},
         {"LD 20H,#0FFH", "RET", "LD 40H,#41H", "RET", "NOP", "LD 20H,#0FFH", "NOP", "END"}},
        {{"--data", "0000-FFFF"},
         {"DB 21H,20H,0FFH,17H,21H,40H,41H,17H", "DB 1CH,21H,20H,0FFH,1CH", "END"}},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        TempDir dir;
        dir.write("in.hex", hex);
        std::vector<std::string> args{"-o", "out.asm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("in.hex");
        Dis d = run_dis(dir, args);
        ASSERT_EQ(d.status, 0) << d.err;
        std::string src = file_bytes(dir.at("out.asm"));
        EXPECT_EQ(statements(src), c.statements) << src;
        Result k = run_korva(dir, {"out"});
        EXPECT_NE(k.out.find("\nNo Errors\n"), std::string::npos) << k.out << src;
        EXPECT_EQ(k.file("out.hex"), hex) << src;
    }
}

} // namespace
