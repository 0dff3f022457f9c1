#include <string>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

const std::string SLOTVIEW = hostPath("slotview");

TEST(Slotview, PrintsTheStackAfterEachStep) {
  const std::string out = "true 10 nil 'hello' \n"
                          "true 10 nil 'hello' true \n"
                          "true 10 true 'hello' \n"
                          "true 10 true 'hello' nil nil \n"
                          "true 10 true nil nil \n"
                          "true \n";
  EXPECT_EQ(runHost(SLOTVIEW), (RunResult{out, "", 0}));
}

TEST(Slotview, WriteErrorIsNotSuccess) {
  const RunResult run = runHost(SLOTVIEW, {.out = Stream::file("/dev/full")});
  EXPECT_EQ(run.err, fullOutputLine("slotview"));
  EXPECT_EQ(run.status, 1);
}

} // namespace
