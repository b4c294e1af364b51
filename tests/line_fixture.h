// A fixture for unit tests of the character stream, the lexer and the
// evaluator: a source file in a temporary directory, opened as the current
// input with its first line started, and the assembler's state reset around
// each test (symbol nodes are freed, which the program itself never does).
#ifndef KORVA_TESTS_LINE_FIXTURE_H
#define KORVA_TESTS_LINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness.h"
#include "host.h"
#include "kveval.h"
#include "kvutil.h"
#include "state.h"

namespace korvatest {

class SourceLine : public ::testing::Test {
  protected:
    TempDir dir;
    void SetUp() override {
        korva::reset_state();
        korva::reset_eval();
        korva::tempdir = dir.path + "/"; /* korverr.tmp goes here */
        korva::pass = 1;
    }
    void TearDown() override {
        if (korva::source) korva::text_close(korva::source);
        korva::free_symbols();
        korva::reset_state();
        korva::reset_eval();
    }
    // Opens text as the source and starts its first line.
    void open(const std::string &text) {
        dir.write("src.asm", text);
        korva::source = korva::text_open_read(dir.at("src.asm"));
        ASSERT_NE(korva::source, nullptr);
        korva::filestk[0] = korva::source;
        next_line();
    }
    void next_line() {
        korva::errcode = ' ';
        ASSERT_EQ(korva::newline(), 0);
    }
    int kind() const { return korva::token.attr & 0x0F; }
};

} // namespace korvatest

#endif
