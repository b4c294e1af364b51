/*
 * Assembles one NOP end to end, checking status, console text and hex file.
 */
#include <gtest/gtest.h>

#include "harness.h"

using namespace korvatest;

TEST(Smoke, CleanRun) {
    Result r = assemble(on_device("\tNOP\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "\nQUENDRIK\nZEVx Cross-Assembler V1.0.0, December 2026\n\nprog.asm\n\nNo Errors\n");
    // Checksum DB negates 01+08+00+00+1C = 25H.
    EXPECT_EQ(r.file("prog.hex"), ":010800001CDB\r\n:00000001FF\r\n");
}
