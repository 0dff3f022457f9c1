// That the runtimes of the checked builds check the API calls made to
// them: a call that breaks the API's rules ends the program at that call,
// through the library's own assertion, which writes its message on
// standard error and aborts. A build whose runtimes had the checks
// compiled out (NDEBUG, say) or that linked the system's unchecked ones
// would let every host test pass without checking anything; this fails
// there. The cases are misuse's (misuse_cases.hpp).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "misuse_cases.hpp"

namespace {

// The cases that both runtimes check, by their lapi.c and lj_api.c: an
// index below the bottom of the stack, and a raw look-up in a number.
constexpr const char *CHECKED_BY_BOTH[] = {"below-bottom", "not-a-table"};

std::vector<MisuseCase> checkedByBoth() {
  std::vector<MisuseCase> cases = misuseCases();
  std::erase_if(cases, [](const MisuseCase &misuse) {
    return std::ranges::find(CHECKED_BY_BOTH, misuse.name) ==
           std::end(CHECKED_BY_BOTH);
  });
  return cases;
}

// So that the end of a misuse is the check's doing, not the program's.
TEST(ApiChecksControl, ACallThatKeepsTheRulesRunsToTheEnd) {
  EXPECT_EQ(runProgram({MISUSE, KEEPS_THE_RULES}),
            (RunResult{"number\nnumber\n", "", 0}));
}

TEST(ApiChecksControl, ItsCasesAreInMisusesTable) {
  EXPECT_EQ(checkedByBoth().size(), std::size(CHECKED_BY_BOTH));
}

class ApiChecks : public testing::TestWithParam<MisuseCase> {};

TEST_P(ApiChecks, EndTheProgramAtTheCallWithTheirMessage) {
  EXPECT_TRUE(stoppedByTheLibrary(runProgram({MISUSE, GetParam().name})));
}

INSTANTIATE_TEST_SUITE_P(Runtime, ApiChecks, testing::ValuesIn(checkedByBoth()),
                         [](const auto &test) { return testName(test.param); });

} // namespace
