// The lessons in embedding: each run that the registry lists gives exactly
// what the reading shows of it, and every lesson refuses an argument that
// it does not take. Every registered run needs its outcome here.
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua_library.hpp"
#include "records.hpp"
#include "run.hpp"

namespace {

using Key = std::pair<std::string, std::string>; // lesson, argument

// How a lesson names the status of a call that fails: LUA_ERRRUN, where the
// library returns that (not luajit2 on s390x, under qemu).
std::string failureName() {
  return failedCallStatus() == LUA_ERRRUN ? "LUA_ERRRUN" : "an unknown status";
}

// What debug.traceback adds to the message as calling's message handler,
// where lua_pcall calls it (not luajit2 on s390x, under qemu).
std::string callingTraceback() {
  if (!messageHandlerRuns())
    return "";
  return "stack traceback:\n"
         "\t[C]: in function 'error'\n"
         "\tcalling:3: in function <calling:2>\n";
}

std::string callingSteps() {
  const std::string failed = "failed with " + failureName() + ":\n";
  return "lua_call: add(2, 3) is 5\n"
         "lua_pcall: check(-1) " +
         failed +
         "calling:3: negative: -1\n"
         "lua_pcall with debug.traceback: check(-1) " +
         failed + "calling:3: negative: -1\n" + callingTraceback() +
         "LUA_MULTRET: upto(3): top 0 before, 3 after: 1 2 3\n"
         "LUA_MULTRET: upto(0): top 0 before, 0 after:\n";
}

const std::string CFUNCTIONS_OUT = "hello, C\n"
                                   "goodbye, Lua\n"
                                   "sum\t10\n"
                                   "divmod\t3\t2\n"
                                   "clamp\t100\t1\n"
                                   "answer\t42\tversion\t2\n";

const std::string USERDATA_OUT = "account\t1\tholds\t15\n"
                                 "account\t2\tholds\t7\n"
                                 "collectgarbage()\n"
                                 "__gc: account 2, holding 7\n"
                                 "lua_close\n"
                                 "__gc: account 1, holding 15\n";

const std::string REFERENCES_OUT =
    "luaL_ref: the handler is kept in the registry\n"
    "handler(5) returned 5\n"
    "lua_gc: a full collection; the registry still holds it\n"
    "handler(7) returned 12\n"
    "luaL_unref: the handler let go, its reference LUA_NOREF\n";

const std::string UPVALUES_OUT = "ones\t1\t2\t3\n"
                                 "tens\t110\t120\n"
                                 "ones\t8\t9\n"
                                 "tens\t130\n";

const std::string COROUTINES_START =
    "lua_newthread\n"
    "  L (top 1): thread\n"
    "  co (top 0):\n"
    "lua_xmove(L, co, 2)\n"
    "  L (top 1): thread\n"
    "  co (top 2): function 2\n"
    "lua_resume: LUA_YIELD, with what pause yielded\n"
    "  L (top 1): thread\n"
    "  co (top 2): 1 1\n"
    "producer got\treply 1\n"
    "lua_resume: LUA_YIELD, with what pause yielded\n"
    "  L (top 1): thread\n"
    "  co (top 2): 2 4\n";

const std::string COROUTINES_END = "producer got\treply 2\n"
                                   "lua_resume: 0, what the producer returned\n"
                                   "  L (top 1): thread\n"
                                   "  co (top 2): 'done' 2\n"
                                   "lua_xmove(co, L, lua_gettop(co))\n"
                                   "  L (top 3): thread 'done' 2\n"
                                   "  co (top 0):\n";

// Each run's outcome, by lesson and argument.
std::map<Key, RunResult> outcomes() {
  const std::string failure = failureName();
  return {
      {{"calling", ""},
       {callingSteps() + "lua_cpcall: 0, check gave 4 through the pointer\n",
        "", 0}},
      {{"calling", "fail"},
       {callingSteps(),
        "calling: lua_cpcall: " + failure + ": calling:3: negative: -4\n", 1}},
      {{"cfunctions", ""}, {CFUNCTIONS_OUT, "", 0}},
      {{"cfunctions", "fail"},
       {CFUNCTIONS_OUT,
        "cfunctions: cfunctions:1: bad argument #1 to 'sum' "
        "(number expected, got string)\n",
        1}},
      {{"userdata", ""}, {USERDATA_OUT, "", 0}},
      {{"userdata", "fail"},
       {USERDATA_OUT,
        "userdata: userdata:1: bad argument #1 to 'deposit' "
        "(lesson.Account expected, got number)\n",
        1}},
      {{"references", ""}, {REFERENCES_OUT, "", 0}},
      {{"references", "fail"},
       {REFERENCES_OUT, "references: attempt to call a nil value\n", 1}},
      {{"upvalues", ""}, {UPVALUES_OUT, "", 0}},
      {{"upvalues", "fail"},
       {UPVALUES_OUT,
        "upvalues: upvalues:1: bad argument #1 to 'tens' "
        "(number expected, got string)\n",
        1}},
      {{"coroutines", ""}, {COROUTINES_START + COROUTINES_END, "", 0}},
      {{"coroutines", "fail"},
       {COROUTINES_START,
        "coroutines: lua_resume: " + failure +
            ": coroutines:4: no reply to 2\n",
        1}},
      // The broken one, which looks right.
      {{BROKEN_LESSON, ""}, {"average of 24 readings: 14.25\n", "", 0}},
  };
}

class LessonRun : public testing::TestWithParam<built::Lesson> {};

TEST_P(LessonRun, GivesWhatTheReadingShows) {
  const built::Lesson &lesson = GetParam();
  const std::map<Key, RunResult> all = outcomes();
  const auto outcome = all.find({lesson.name, lesson.argument});
  ASSERT_NE(outcome, all.end()) << "no outcome for " << lesson.name << " run "
                                << "with \"" << lesson.argument << "\"";
  const RunResult run = runProgram(lessonArgv(lesson), lessonRun(lesson));
  if (endsAtItsMisuse(lesson)) {
    // Before it prints anything, with the one line of the check's message.
    EXPECT_EQ(run.status, 128 + SIGABRT) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(linesOf(run.err).size(), 1U) << run.err;
    return;
  }
  if (lesson.name == std::string_view(BROKEN_LESSON) && underAuditor()) {
    // The checks that every lesson runs under here find its fault, at the
    // push past the space, as the reading shows them do.
    EXPECT_EQ(run.out, outcome->second.out);
    EXPECT_EQ(run.status, CHECK_STATUS) << run.err;
    EXPECT_TRUE(run.err.starts_with(REPORT_PREFIX) &&
                run.err.find("broken.cpp:") != std::string::npos &&
                run.err.find(" [stack-space]\n") != std::string::npos)
        << run.err;
    return;
  }
  EXPECT_EQ(run, outcome->second);
}

std::string runName(const built::Lesson &lesson) {
  return std::string(lesson.name) + (*lesson.argument == '\0' ? "" : "_") +
         lesson.argument;
}

INSTANTIATE_TEST_SUITE_P(Registered, LessonRun,
                         testing::ValuesIn(built::LESSONS),
                         [](const auto &test) { return runName(test.param); });

// What a lesson does not take: a word of its own, an empty argument, which
// is not none, and its failure asked for twice.
const std::vector<std::string> BAD_ARGUMENTS[] = {
    {"fial"}, {""}, {"fail", "fail"}};

std::vector<std::string> lessonNames() {
  std::set<std::string> names;
  for (const built::Lesson &lesson : built::LESSONS)
    names.insert(lesson.name);
  return {names.begin(), names.end()};
}

class LessonUsage : public testing::TestWithParam<std::string> {};

TEST_P(LessonUsage, RefusesWhatItDoesNotTake) {
  const std::string &name = GetParam();
  for (const std::vector<std::string> &arguments : BAD_ARGUMENTS) {
    std::vector<std::string> argv = {registeredLesson(name, "").path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(runProgram(argv, lessonRun(registeredLesson(name, ""))),
              (RunResult{"", "usage: " + name + " [fail]\n", 2}))
        << testing::PrintToString(arguments);
  }
}

INSTANTIATE_TEST_SUITE_P(Registered, LessonUsage,
                         testing::ValuesIn(lessonNames()),
                         [](const auto &test) { return test.param; });

} // namespace
