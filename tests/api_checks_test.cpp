// That the runtimes of the checked builds check the API calls made to
// them: a call that breaks the API's rules ends the program at that call,
// through the library's own assertion, which writes its message on
// standard error and aborts. A build whose runtimes had the checks
// compiled out (NDEBUG, say) or that linked the system's unchecked ones
// would let every host test pass without checking anything; this fails
// there.
#include <csignal>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

struct Misuse {
  const char *name;
  const char *call; // misuse's argument
};

void PrintTo(const Misuse &misuse, std::ostream *os) {
  *os << misuse.call;
}

class ApiChecks : public testing::TestWithParam<Misuse> {};

// So that the end of a misuse is the check's doing, not the program's.
TEST(ApiChecksControl, ACallThatKeepsTheRulesRunsToTheEnd) {
  EXPECT_EQ(runProgram({MISUSE, "keep"}),
            (RunResult{"number\nnumber\n", "", 0}));
}

TEST_P(ApiChecks, EndTheProgramAtTheCallWithTheirMessage) {
  const RunResult run = runProgram({MISUSE, GetParam().call});
  EXPECT_EQ(run.status, 128 + SIGABRT) << run.err;
  EXPECT_EQ(run.out, "");
  // The one line of the library's message: its file, line and what failed.
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(linesOf(run.err).size(), 1U) << run.err;
}

const Misuse MISUSES[] = {
    {"AnIndexBelowTheBottom", "below-bottom"},
    {"ARawLookUpInANumber", "not-a-table"},
};

INSTANTIATE_TEST_SUITE_P(Runtime, ApiChecks, testing::ValuesIn(MISUSES),
                         [](const auto &test) {
                           return std::string(test.param.name);
                         });

} // namespace
