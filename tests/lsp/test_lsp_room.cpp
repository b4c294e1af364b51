// The room a program takes in a device's program memory, as the server's lens
// and the playground's map give it, against srecord's own reading of the
// object file (srec_info's data ranges) on generated programs and fixtures;
// and the labels the server dims as unreferenced, against what korva makes
// of the program without them.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "features/diagnostics.h"
#include "features/lenses.h"
#include "harness.h"
#include "korva.h"
#include "room.h"
#include "snapshot_fixture.h"

using namespace korvatest;
using korva::lsp::Room;

namespace {

// Both ends are inclusive, so a single byte has first equal to last.
struct Range {
    unsigned first, last;
};

// srec_info's "Data:" ranges of an Intel HEX file.
std::vector<Range> srec_ranges(const TempDir &dir, const std::string &hex) {
    dir.write("room.hex", hex);
    // -multiple lets srec_info accept a file that gives one address more than one value, as the
    // hand-written program below does at 0800H.
    Shell s = shell("srec_info " + dir.at("room.hex") + " -intel -multiple 2>/dev/null");
    std::vector<Range> out;
    std::istringstream in(s.out);
    std::string line;
    bool data = false;
    while (std::getline(in, line)) {
        // The first range stands on the "Data:" line itself and later ones on lines of their own.
        // Cutting the five-character prefix lets one sscanf pattern read both, and the flag keeps
        // number pairs printed before "Data:" out.
        if (line.rfind("Data:", 0) == 0) {
            data = true;
            line = line.substr(5);
        }
        unsigned a, b;
        if (data && std::sscanf(line.c_str(), " %x - %x", &a, &b) == 2) out.push_back({a, b});
    }
    return out;
}

// What the server reads of korva's run of prog.asm.
korva::lsp::RunOutputs outputs_of(const Result &r) {
    korva::lsp::RunOutputs o;
    o.source_name = "prog.asm";
    o.status = r.status;
    o.console = r.out;
    o.listing = r.file("prog.prn");
    o.hex = r.file("prog.hex");
    return o;
}

Room room_of_run(const Result &r, const korva::DEVICE &dev) {
    return korva::lsp::room_of(korva::lsp::read_run(outputs_of(r), 1).program, dev);
}

} // namespace

TEST(Room, AgreesWithSrecordOnGeneratedPrograms) {
    KORVA_NEED_TOOL("srec_info", "srecord");
    TempDir gen;
    Shell g = shell("python3 " KORVA_SOURCE_DIR "/tests/gen/badsrc.py " + gen.path +
                    " --seed 22 --count 60");
    ASSERT_EQ(g.status, 0) << g.out;
    std::vector<std::string> sources;
    for (const std::string &f : files_ending(gen.path, ".asm"))
        sources.push_back(file_bytes(gen.at(f)));
    // Writes 0800H twice and 1000H once: 0800H-0801H and 0900H-0901H make 4 bytes used, and the
    // byte at 1000H counts as outside.
    sources.push_back(".DEVICE ZEV5602\n\tNOP\n\tNOP\n\tORG\t0900H\n\tDB\t1,2\n\tORG\t0800H\n"
                      "\tDB\t5\n\tORG\t1000H\n\tNOP\n\tEND\n");
    int checked = 0;
    for (const std::string &src : sources) {
        Result r = assemble(src);
        // The string is Intel HEX's end-of-file record; a run whose object file lacks it is
        // skipped and not counted in checked.
        if (r.file("prog.hex").find(":00000001FF") == std::string::npos) continue; // fatal
        TempDir d;
        std::vector<korva::LINE_READ> lines;
        d.write("p.asm", src);
        korva::tempdir = d.path + "/";
        ASSERT_EQ(korva::read_statements(d.at("p.asm"), lines), 0);
        // The device is told by the memory size in force at the last statement: 400H (1,024 bytes)
        // means ZEV5501, any other size is taken as ZEV5602.
        const korva::DEVICE *dev =
            korva::find_device(lines.back().zev.msize == 0x400 ? "ZEV5501" : "ZEV5602");
        Room room = room_of_run(r, *dev);
        // srecord's ranges inside program memory, and the largest gap between them.
        std::size_t used = 0, outside = 0, gap = 0;
        // next is the lowest address of program memory not yet passed, which needs srecord's
        // ranges in ascending order.
        unsigned next = dev->zev.addr, gap_first = 0;
        for (const Range &x : srec_ranges(d, r.file("prog.hex"))) {
            for (unsigned a = x.first; a <= x.last; a++) {
                // Decided for each address rather than each range, since one range can run across
                // 0FFFH into 1000H.
                if (a < dev->zev.addr || a > 0xFFF) {
                    outside++;
                    continue;
                }
                // In the hand-written program next is 0802H when a reaches 0900H, a gap of 254
                // bytes. The strict comparison keeps the lowest of equal gaps, and room_of must
                // choose the same one.
                if (a > next && a - next > gap) {
                    gap = a - next;
                    gap_first = next;
                }
                next = a + 1;
                used++;
            }
        }
        // The loop sees only gaps that end at a byte, so the stretch up to 0FFFH is measured here.
        // After 0901H it is 1000H - 0902H = 1,790 bytes, which beats the 254 found before. With
        // the last byte used, next is 1000H and the stretch is 0.
        if (0x1000 - next > gap) {
            gap = 0x1000 - next;
            gap_first = next;
        }
        EXPECT_EQ(room.used, used) << src;
        EXPECT_EQ(room.free, dev->zev.msize - used);
        EXPECT_EQ(room.gap_size, gap) << src;
        // With program memory full there is no gap, and its first address means nothing.
        if (gap) {
            EXPECT_EQ(room.gap_first, gap_first) << src;
        }
        // A set, because srecord's ranges count an address once however often the program writes
        // it.
        std::set<unsigned> out_addr;
        for (const korva::lsp::ProgramByte &b : room.outside)
            out_addr.insert(b.address);
        EXPECT_EQ(out_addr.size(), outside) << src;
        // The lens on the device statement says the same.
        lsptest::Doc doc(src);
        std::vector<korva::lsp::Lens> lens = korva::lsp::code_lenses(doc.snapshot());
        char want[160];
        std::snprintf(want, sizeof want, "%s of %s bytes, %s free",
                      korva::lsp::thousands(used).c_str(),
                      korva::lsp::thousands(dev->zev.msize).c_str(),
                      korva::lsp::thousands(dev->zev.msize - used).c_str());
        ASSERT_EQ(lens.size(), 1u) << src;
        // Only the start of the title is compared; the gap and the bytes outside may follow it.
        EXPECT_EQ(lens[0].title.rfind(want, 0), 0u) << lens[0].title << "\n" << want;
        checked++;
    }
    // Fatal programs are skipped above, so this floor keeps the test from passing with hardly
    // anything compared.
    EXPECT_GT(checked, 40);
}

// MAIN's 3 bytes fill 0C00H-0C02H, TABLE's 5 fill 0C03H-0C07H and VEC's 2 fill 0FFEH-0FFFH: 10
// used, 1,014 free, all of it in the one gap between TABLE and VEC.
TEST(Room, TitleAndLabelBlocks) {
    Result r = assemble(".DEVICE ZEV5501\nMAIN:\tLD\tA,#1\n\tJP\tMAIN\nTABLE:\tDB\t1,2,3,4,5\n"
                        "\tORG\t0FFEH\nVEC:\tDW\tMAIN\n\tORG\t1000H\n\tNOP\n\tEND\n");
    Room room = room_of_run(r, *korva::find_device("ZEV5501"));
    EXPECT_EQ(korva::lsp::room_title(room),
              "10 of 1,024 bytes, 1,014 free; largest gap 0C08H-0FFDH, 1,014 bytes; 1 byte "
              "outside program memory");
    // Each label is paired with its source line, counted from 1. The blocks come back largest
    // first, not in source order, and VEC stays at 2 bytes although the NOP at 1000H follows it,
    // as that byte lies outside program memory.
    auto blocks = korva::lsp::label_blocks({{2, "MAIN"}, {4, "TABLE"}, {6, "VEC"}},
                                           korva::lsp::read_run(outputs_of(r), 9).program, room);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].label, "TABLE");
    EXPECT_EQ(blocks[0].bytes, 5u);
    EXPECT_EQ(blocks[1].label, "MAIN");
    EXPECT_EQ(blocks[1].bytes, 3u);
    EXPECT_EQ(blocks[2].label, "VEC");
    EXPECT_EQ(blocks[2].bytes, 2u);
    EXPECT_EQ(korva::lsp::thousands(1234567), "1,234,567");
}

TEST(UnusedLabels, AgainstWhatKorvaMakesOfTheProgramWithoutThem) {
    // A label dimmed as unreferenced goes without a byte or a letter of
    // korva's changing; any other label of a line korva assembled without an
    // error, renamed where it is defined, leaves korva a name it misses.
    TempDir gen;
    Shell g = shell("python3 " KORVA_SOURCE_DIR "/tests/gen/badsrc.py " + gen.path +
                    " --seed 5 --count 40");
    ASSERT_EQ(g.status, 0) << g.out;
    std::size_t dimmed = 0, used = 0;
    for (const std::string &f : files_ending(gen.path, ".asm")) {
        const std::string src = file_bytes(gen.at(f));
        lsptest::Doc doc(src);
        if (doc.run->facts.fatal) continue;
        // Holds the byte offsets where dimmed labels begin, to be matched with w.begin below.
        std::set<std::size_t> hinted;
        for (const korva::lsp::DiagnosticInfo &x :
             korva::lsp::run_diagnostics(*doc.run, korva::lsp::WarningSwitches{}))
            if (x.code == "unusedLabel") hinted.insert(x.span.begin);
        Result before = assemble(src);
        const korva::lsp::SourceIndex &ix = *doc.index;
        for (std::size_t k = 1; k <= ix.lines.size(); ++k) {
            const korva::lsp::Line &l = ix.lines[k - 1];
            // EQU names are left out, as they stand for a value and not for a place in the
            // program.
            if (!l.defines || l.label < 0 || l.is_pseudo(korva::PS_EQU)) continue;
            const korva::lsp::Word &w = ix.words[static_cast<std::size_t>(l.label)];
            const korva::LISTED_LINE *row = doc.run->listed(k);
            std::string edited = src;
            if (hinted.count(w.begin)) {
                // The colon goes with the label, and blanks of the same length keep the rest of
                // the line in its columns: "TABLE:" becomes six blanks.
                std::size_t end = w.end < src.size() && src[w.end] == ':' ? w.end + 1 : w.end;
                edited.replace(w.begin, end - w.begin, std::string(end - w.begin, ' '));
                Result after = assemble(edited);
                EXPECT_EQ(after.file("prog.hex"), before.file("prog.hex")) << f << " line " << k;
                EXPECT_EQ(error_letters(after.out), error_letters(before.out))
                    << f << " line " << k;
                dimmed++;
            } else if (row && row->error == ' ') {
                // MAIN becomes QMAIN at its definition only, so an operand that still says MAIN
                // has to draw the error letter U.
                edited.insert(w.begin, "Q");
                EXPECT_NE(error_letters(assemble(edited).out).find('U'), std::string::npos)
                    << f << " line " << k << ": " << ix.text(l.label);
                used++;
            }
        }
    }
    // Both floors make sure that each branch was really exercised by the generated programs.
    EXPECT_GT(dimmed, 20u);
    EXPECT_GT(used, 100u);
}
