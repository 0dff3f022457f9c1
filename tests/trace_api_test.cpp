// The tracer's list of the C API (api.def) against the functions that the
// headers of both runtimes declare.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The functions of api.def, and whether only LuaJIT's headers declare each.
struct Listed {
  const char *name;
  bool luajitOnly;
};

constexpr Listed LISTED[] = {
#define API(name, ...) {#name, false},
#define VARIADIC API
#define LUAJIT_ONLY(name, ...) {#name, true},
#include "api.def"
#undef API
#undef VARIADIC
};

// ---- The list against the headers

// The names of the functions that the headers lua.h, lauxlib.h and lualib.h
// declare, from the preprocessor's output of a file that includes them:
// the extern declarations whose declarator ends in a parameter list.
std::set<std::string> declaredIn(const char *preprocessed) {
  std::ifstream in(preprocessed);
  const std::regex marker(R"(^# [0-9]+ "(?:[^"]*/)?([^"/]*)\")");
  std::string text;
  bool inHeader = false;
  for (std::string line; std::getline(in, line);) {
    std::smatch file;
    if (std::regex_search(line, file, marker)) {
      inHeader =
          file[1] == "lua.h" || file[1] == "lauxlib.h" || file[1] == "lualib.h";
      continue;
    }
    if (inHeader)
      text += line + "\n";
  }
  const std::regex function(R"(([A-Za-z_][A-Za-z0-9_]*)\s*\)?\s*\([^()]*\)$)");
  std::set<std::string> names;
  std::istringstream declarations(text);
  for (std::string declaration; std::getline(declarations, declaration, ';');) {
    std::istringstream words(declaration);
    std::string first;
    words >> first;
    const std::string trimmed =
        declaration.substr(0, declaration.find_last_not_of(" \t\n") + 1);
    std::smatch name;
    if (first == "extern" && std::regex_search(trimmed, name, function))
      names.insert(name[1]);
  }
  return names;
}

TEST(TraceApiTest, TheListIsWhatTheHeadersOfBothRuntimesDeclare) {
  if (*LUA51_HEADERS == '\0' || *LUAJIT_HEADERS == '\0')
    GTEST_SKIP() << "the headers of both runtimes are read where the build "
                    "is for this machine, with both at hand";
  const std::set<std::string> lua51 = declaredIn(LUA51_HEADERS);
  const std::set<std::string> luajit = declaredIn(LUAJIT_HEADERS);
  // Whatever else they declare, both declare lua_gettop, each as its own
  // header has it.
  ASSERT_TRUE(lua51.contains("lua_gettop") && lua51.contains("luaopen_base"));
  ASSERT_TRUE(luajit.contains("lua_gettop") && luajit.contains("luaopen_jit"));
  std::set<std::string> listed;
  for (const Listed &l : LISTED) {
    listed.insert(l.name);
    EXPECT_EQ(l.luajitOnly, !lua51.contains(l.name))
        << l.name << (l.luajitOnly ? " is" : " is not")
        << " marked LUAJIT_ONLY";
  }
  std::set<std::string> declared = lua51;
  declared.insert(luajit.begin(), luajit.end());
  std::vector<std::string> unlisted;
  std::set_difference(declared.begin(), declared.end(), listed.begin(),
                      listed.end(), std::back_inserter(unlisted));
  EXPECT_EQ(unlisted, std::vector<std::string>{})
      << "declared, and not in api.def";
  std::vector<std::string> undeclared;
  std::set_difference(listed.begin(), listed.end(), declared.begin(),
                      declared.end(), std::back_inserter(undeclared));
  EXPECT_EQ(undeclared, std::vector<std::string>{})
      << "in api.def, and declared by neither runtime";
}

} // namespace
