// How the reading's generator reads the Lua manual's marks in the lines
// that luahosts-trace -m writes, and which stacks it takes to contradict a
// mark: traces of each shape that a frame and a line can have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marks.hpp"

namespace {

struct MarkCase {
  const char *line;
  const char *mark;
  const char *withoutIt;
};

TEST(ReadingMarksTest, TheMarkIsFoundAndTakenOutOfEachKindOfLine) {
  const MarkCase cases[] = {
      {"lua_pushnil(L)  [-0, +1, -]  /* stack: nil */", "[-0, +1, -]",
       "lua_pushnil(L)  /* stack: nil */"},
      {"lua_gettop(L) = 2  [-0, +0, -]  /* stack: 1 2 */", "[-0, +0, -]",
       "lua_gettop(L) = 2  /* stack: 1 2 */"},
      {"  lua_pcall(L, 3, 2, 0) = 0  [-(nargs + 1), +(nresults|1), -]  "
       "/* stack: 1 2 */",
       "[-(nargs + 1), +(nresults|1), -]",
       "  lua_pcall(L, 3, 2, 0) = 0  /* stack: 1 2 */"},
      {"luaL_error(L, \"x\", ...)  [-0, +0, v] raises an error, does not "
       "return  /* stack: 'x' */",
       "[-0, +0, v]",
       "luaL_error(L, \"x\", ...) raises an error, does not return  /* "
       "stack: 'x' */"},
      {"lua_pushnumber(L, 1)  [-0, +1, -]x  /* stack: 1 */", "",
       "lua_pushnumber(L, 1)  [-0, +1, -]x  /* stack: 1 */"},
      {"lua_close(L)  [-0, +0, -]", "[-0, +0, -]", "lua_close(L)"},
      {"lua_setlevel(L, L2)  /* stack empty */", "",
       "lua_setlevel(L, L2)  /* stack empty */"},
      {"lua_pushstring(L, \"[-0, +1, m]\")  [-0, +1, m]  /* stack: "
       "'[-0, +1, m]' */",
       "[-0, +1, m]",
       "lua_pushstring(L, \"[-0, +1, m]\")  /* stack: '[-0, +1, m]' */"},
  };
  for (const MarkCase &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(markOf(c.line), c.mark);
    EXPECT_EQ(withoutMark(c.line), c.withoutIt);
  }
}

struct TraceCase {
  const char *what;
  std::vector<std::string> trace;
  std::size_t contradictions;
};

TEST(ReadingMarksTest, AStackContradictsAFixedMarkOnlyWhereItsFrameIsKnown) {
  const TraceCase cases[] = {
      {"pushes and reads in the program's own frame",
       {"luaL_newstate() = L  [-0, +0, -]  /* stack empty */",
        "lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
        "lua_pushstring(L, \"a b\")  [-0, +1, m]  /* stack: 1 'a b' */",
        "lua_tonumber(L, 1) = 1  [-0, +0, -]  /* stack: 1 'a b' */",
        "lua_gettable(L, -2)  [-1, +1, e]  /* stack: 1 nil */"},
       0},
      {"a push that left the stack as it was",
       {"lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
        "lua_pushnil(L)  [-0, +1, -]  /* stack: 1 */"},
       1},
      {"a pop that popped two",
       {"lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
        "lua_pushnumber(L, 2)  [-0, +1, -]  /* stack: 1 2 */",
        "lua_setfield(L, -2, \"x\")  [-1, +0, e]  /* stack empty */"},
       1},
      {"strings with spaces, quotes and cuts are one value each",
       {"lua_pushstring(L, \"a b\")  [-0, +1, m]  /* stack: 'a b' */",
        "lua_pushstring(L, \"it's\")  [-0, +1, m]  /* stack: 'a b' 'it\\'s' "
        "*/",
        "lua_pushstring(L, \"long\")  [-0, +1, m]  /* stack: 'a b' 'it\\'s' "
        "'lo  ng'... */"},
       0},
      {"marks that depend on the arguments are not checked",
       {"lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
        "lua_settop(L, 5)  [-?, +?, -]  /* stack: 1 nil nil nil nil */",
        "lua_pcall(L, 0, 0, 0) = 0  [-(nargs + 1), +(nresults|1), -]  /* "
        "stack: 1 */"},
       0},
      {"two C functions that Lua calls in turn, each its own frame",
       {"  lua_tonumber(L, 1) = 0  [-0, +0, -]  /* stack: 0 */",
        "  lua_pushnumber(L, 0)  [-0, +1, -]  /* stack: 0 0 */",
        "  lua_tonumber(L, 1) = 1  [-0, +0, -]  /* stack: 1 */",
        "  lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 1 */",
        "lua_pcall(L, 0, 0, 0) = 0  [-(nargs + 1), +(nresults|1), -]  /* "
        "stack: 1 */"},
       0},
      {"a push inside a C function that left its frame as it was",
       {"  lua_tonumber(L, 1) = 0  [-0, +0, -]  /* stack: 0 */",
        "  lua_pushnumber(L, 0)  [-0, +1, -]  /* stack: 0 */"},
       1},
      {"the calls around a C function's lines do not take its stack",
       {"lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
        "  lua_pushnumber(L, 2)  [-0, +1, -]  /* stack: 2 */",
        "lua_pushnumber(L, 3)  [-0, +1, -]  /* stack: 1 3 */"},
       0},
      {"each state and thread has its own stack",
       {"lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
        "lua_pushnumber(T1, 2)  [-0, +1, -]  /* stack: 2 */",
        "lua_pushnumber(L, 3)  [-0, +1, -]  /* stack: 1 3 */"},
       0},
      {"lua_xmove leaves the other thread's stack as its line shows it",
       {"lua_gettop(T1) = 0  [-0, +0, -]  /* stack empty */",
        "lua_xmove(L, T1, 2)  [-?, +?, -]  /* stack empty */  /* stack of "
        "T1: function#3 2 */",
        "lua_gettop(T1) = 2  [-0, +0, -]  /* stack: function#3 2 */",
        "lua_pushnil(T1)  [-0, +1, -]  /* stack: function#3 2 */"},
       1},
      {"after a call that did not return, the frame starts again",
       {"  lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
        "  luaL_error(L, \"x\", ...)  [-0, +0, v]  raises an error, does not "
        "return  /* stack: 1 'x' */",
        "  lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 7 1 */",
        "  luaL_checknumber(L, 1) = 1  [-0, +0, v]  did not return: an error "
        "unwound it",
        "  lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */"},
       0},
      {"a stack shown in part is not counted",
       {"lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: (7000 below) 1 */",
        "lua_pushnumber(L, 2)  [-0, +1, -]  /* stack: (7000 below) 1 2 */",
        "lua_pushnumber(L, 3)  [-0, +1, -]  /* stack: (7000 below) 1 2 */"},
       0},
  };
  for (const TraceCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(contradictedMarks(c.trace).size(), c.contradictions);
  }
}

TEST(ReadingMarksTest, AContradictionQuotesTheLineAndTheOneBefore) {
  const std::vector<std::string> wrong =
      contradictedMarks({"lua_pushnumber(L, 1)  [-0, +1, -]  /* stack: 1 */",
                         "lua_pushnil(L)  [-0, +1, -]  /* stack: 1 */"});
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0], "the stack of \"lua_pushnil(L)  [-0, +1, -]  /* stack: "
                      "1 */\" contradicts the mark [-0, +1, -]: 1 values "
                      "before it (\"lua_pushnumber(L, 1)  [-0, +1, -]  /* "
                      "stack: 1 */\"), 1 after");
}

} // namespace
