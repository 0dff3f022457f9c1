// What luahosts-trace makes of the lines that its auditor wrote, on lines
// written here: each site token replaced by its site, every other byte as
// it was, and whether one of the lines reported an error, which --check's
// status says.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "records.hpp"
#include "resolve.hpp"

namespace {

std::string token(const std::string &path, const std::string &offset) {
  return SITE_BEGIN + path + SITE_SEPARATOR + offset + SITE_END;
}

// A token of no object, which names the address as it is.
const std::string NOWHERE = token("", "2a");
const std::string NOWHERE_NAMED = "0x2a";

struct Copied {
  std::string text;
  bool error;
};

Copied copied(const std::string &lines) {
  char *buffer = nullptr;
  std::size_t size = 0;
  std::FILE *out = open_memstream(&buffer, &size);
  EXPECT_NE(out, nullptr);
  Sites sites;
  const bool error = copyResolved(lines, out, sites);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return {text, error};
}

struct Lines {
  const char *name;
  std::string lines; // with NOWHERE for each site
  bool error;
};

void PrintTo(const Lines &l, std::ostream *os) {
  *os << l.name;
}

std::string report(const std::string &severity, const std::string &what) {
  return REPORT_PREFIX + NOWHERE + severity + what + "\n" + REPORT_DETAIL +
         "lua_pushvalue(L, 0)  /* stack: 42 */\n";
}

const std::string ZERO_INDEX =
    "the index 0, which no function of the C API accepts [zero-index]";

const Lines LINES[] = {
    {"AnError", report(REPORT_ERROR, ZERO_INDEX), true},
    {"AnErrorOfAnotherProcess", "[4242] " + report(REPORT_ERROR, ZERO_INDEX),
     true},
    {"AnErrorAmongOtherLines",
     "lua_gettop(L) = 1  /* stack: 42 */  " + NOWHERE + "\n" +
         report(REPORT_WARNING, "a site that leaks [stack-growth]") +
         report(REPORT_ERROR, ZERO_INDEX) + REPORT_PREFIX + NOWHERE +
         ": [zero-index] 2 times in all\n",
     true},
    {"AWarning", report(REPORT_WARNING, "a site that leaks [stack-growth]"),
     false},
    {"ACount", REPORT_PREFIX + NOWHERE + ": [zero-index] 2 times in all\n",
     false},
    {"ATraceLineThatHoldsTheWords",
     "lua_pushstring(L, \"luahosts-trace: x: error: \")  /* stack: "
     "'luahosts-trace: x: error: ' */  " +
         NOWHERE + "\n",
     false},
    {"ANoticeThatHoldsTheWords",
     "luahosts-trace: /bin/error: error: does not load the Lua library\n",
     false},
    {"ADetailLineThatHoldsAReport",
     REPORT_DETAIL + report(REPORT_ERROR, ZERO_INDEX).substr(0, 40) + "\n",
     false},
    {"ALastLineWithoutItsNewline",
     "lua_gettop(L) = 0  /* stack empty */  " + NOWHERE, false},
};

using CopyTest = testing::TestWithParam<Lines>;

TEST_P(CopyTest, TokensAreReplacedAndErrorsFound) {
  const Lines &l = GetParam();
  std::string expected = l.lines;
  for (std::size_t at = expected.find(NOWHERE); at != std::string::npos;
       at = expected.find(NOWHERE, at))
    expected.replace(at, NOWHERE.size(), NOWHERE_NAMED);
  const Copied copy = copied(l.lines);
  EXPECT_EQ(copy.text, expected);
  EXPECT_EQ(copy.error, l.error);
}

INSTANTIATE_TEST_SUITE_P(All, CopyTest, testing::ValuesIn(LINES),
                         [](const auto &test) { return test.param.name; });

// What is not a whole token is copied as it is.
TEST(CopyTest, WhatIsNotATokenIsCopiedAsItIs) {
  for (const std::string &text :
       {std::string("a\x01/x\x1fzz\x02 b\n"), std::string("a \x01/x\x1f\n"),
        std::string("a \x01/x\n"), std::string("a \x01/x\x1f\x02\n"),
        std::string("a \x02\x1f\x01\n")}) {
    const Copied copy = copied(text);
    EXPECT_EQ(copy.text, text);
    EXPECT_FALSE(copy.error);
  }
}

// An object whose file cannot be read is named by its path and the offset.
TEST(SitesTest, AnObjectThatCannotBeReadIsNamedByItsPath) {
  Sites sites;
  EXPECT_EQ(sites.name("/nonexistent/object.so", 0x1a),
            "/nonexistent/object.so+0x1a");
  EXPECT_EQ(sites.name("", 0x7f0012), "0x7f0012");
}

// Where the call that returns to the caller's return address was made,
// as a token names it: this program's path and the address in its file.
// The linker names the program by its path where it was run as the
// program itself, through another CPU's loader; else by none.
[[gnu::noinline]] std::pair<std::string, std::uint64_t> callersSite() {
  const auto address =
      reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  Dl_info info;
  link_map *object = nullptr;
  if (dladdr1(reinterpret_cast<void *>(address), &info,
              reinterpret_cast<void **>(&object), RTLD_DL_LINKMAP) == 0 ||
      object == nullptr)
    return {};
  std::string path = info.dli_fname != nullptr ? info.dli_fname : "";
  if (path.empty()) {
    char self[PATH_MAX] = "";
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
      return {};
    path.assign(self, static_cast<std::size_t>(length));
  }
  return {path, address - object->l_addr};
}

// This program is built with its debug information.
TEST(SitesTest, AnObjectWithDebugInformationGivesTheLineOfTheCall) {
  const int line = __LINE__ + 1;
  const auto [path, offset] = callersSite();
  ASSERT_FALSE(path.empty());
  Sites sites;
  EXPECT_EQ(sites.name(path, offset),
            std::string(__FILE__) + ":" + std::to_string(line));
}

} // namespace
