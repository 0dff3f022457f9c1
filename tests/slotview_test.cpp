/*
 * Runs the slotview host, which is given no script or input here, and compares its whole output
 * with one fixed text, as text, as raw bytes and on a full device.
 */
#include <string>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

const std::string SLOTVIEW = hostPath("slotview");

// A space follows each value, the last one included. From the second line to the third the top
// value moves into slot 3, so five values become four.
const std::string PRINTED = "true 10 nil 'hello' \n"
                            "true 10 nil 'hello' true \n"
                            "true 10 true 'hello' \n"
                            "true 10 true 'hello' nil nil \n"
                            "true 10 true nil nil \n"
                            "true \n";

TEST(Slotview, PrintsTheStackAfterEachStep) {
  EXPECT_EQ(runHost(SLOTVIEW), (RunResult{PRINTED, "", 0}));
}

// The bytes as they reach the file, not the text that they stand for.
TEST(Slotview, WritesEachNewlineAsATextStreamDoes) {
  EXPECT_EQ(runProcess({SLOTVIEW}).result,
            (RunResult{textBytes(PRINTED), "", 0}));
}

TEST(Slotview, WriteErrorIsNotSuccess) {
  if (!hasFullDevice())
    GTEST_SKIP() << NO_FULL_DEVICE;
  const RunResult run = runHost(SLOTVIEW, {.out = fullDevice()});
  EXPECT_EQ(run.err, fullOutputLine("slotview", PRINTED));
  EXPECT_EQ(run.status, 1);
}

} // namespace
