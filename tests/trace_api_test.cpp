// The tracer's list of the C API (api.def) and how it writes each function:
// the tour of tests/traced/ calls every function that the runtime has, and
// its trace holds the line of each call as the table below has it; the
// list is that of the functions that both runtimes' headers declare.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "lua_library.hpp"
#include "marks.hpp"
#include "traces.hpp"

namespace {

// The functions of api.def, and whether only LuaJIT's headers declare each.
struct Listed {
  const char *name;
  // Checked against the headers by TheListIsWhatTheHeadersOfBothRuntimesDeclare: true exactly
  // where Lua 5.1's headers lack the name.
  bool luajitOnly;
};

// api.def is included as a list of macro calls. Each entry is reduced to its name as a string and
// a flag, and the rest of its arguments is dropped by the ellipsis. VARIADIC stands for API
// itself, so its entries come out with false like the plain ones.
constexpr Listed LISTED[] = {
#define API(name, ...) {#name, false},
#define VARIADIC API
#define LUAJIT_ONLY(name, ...) {#name, true},
#include "api.def"
#undef API
#undef VARIADIC
};

bool onLuaJIT() {
  // The string_view makes this a comparison of characters; two char pointers would be compared by
  // address.
  return built::RUNTIME == std::string_view("luajit");
}

// The values that the tour prints, by name ("name: value" lines): what the
// library chose where another library may choose otherwise.
using Reported = std::map<std::string, std::string>;

// The name ends at the first ": ", so a value may hold the same two characters: "file: some: text"
// gives "file" the value "some: text". Lines without them are passed over, and a name printed
// twice keeps its later value.
Reported reportedBy(const std::string &output) {
  Reported reported;
  for (const std::string &line : linesOf(output))
    if (const std::size_t colon = line.find(": "); colon != std::string::npos)
      reported[line.substr(0, colon)] = line.substr(colon + 2);
  return reported;
}

// What expectedCalls needs to know about the run: the runtime, which decides object numbers and
// some stacks, and the values that the tour reported.
struct Answers {
  bool luajit;
  Reported reported;

  // A name that was not reported gives "", not a failure. That lets EveryFunctionHasItsLines build
  // the table without running the tour; in a comparison with a real trace, a missing value leaves
  // a gap in the expected line.
  std::string operator[](const std::string &name) const {
    const auto found = reported.find(name);
    return found == reported.end() ? "" : found->second;
  }
};

// A string that the library made, as the trace writes it: in these quotes,
// escaped as C escapes it, its first 40 bytes.
std::string written(const std::string &s, char quote) {
  // The limit counts bytes of the string, not characters of the escaped text: forty zero bytes
  // give 160 characters between the quotes and no dots.
  constexpr std::size_t SHOWN = 40;
  std::string out(1, quote);
  for (const char c : s.substr(0, SHOWN)) {
    // Octal digits are cut out by shifts, which need the unsigned value, because char may be
    // signed. Byte 128 gives 128 >> 6 = 2, then 0 and 0, so \200; byte 31 gives \037. Three digits
    // are written in each case, so a digit that follows in the string cannot be read as part of
    // the escape.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\' || c == quote)
      out += std::string("\\") + c;
    else if (byte < 0x20 || byte >= 0x7f)
      out += "\\" + std::to_string(byte >> 6) +
             std::to_string((byte >> 3) & 7) + std::to_string(byte & 7);
    else
      out += c;
  }
  out += quote;
  // The dots stand outside the closing quote, so a cut string cannot be taken for one that ends in
  // dots. At 40 bytes nothing is added; at 41 they are.
  return s.size() > SHOWN ? out + "..." : out;
}

// Strings on the stack are written in single quotes, so here ' is escaped and " is not.
std::string slot(const std::string &s) {
  return written(s, '\'');
}

// String arguments and results are in double quotes, where it is the other way round: the
// lua_pushlstring argument and ODD hold the same bytes and differ in which quote is escaped.
std::string cString(const std::string &s) {
  return written(s, '"');
}

std::string number(double n) {
  return libraryNumberText(n);
}

constexpr lua_Integer LARGEST = std::numeric_limits<lua_Integer>::max();
// Held to what lua_Integer can take: 1099511627776 where it has 64 bits, 2147483647 where it has
// 32. The comparison is made in long long, so the shift itself does not overflow on either.
constexpr lua_Integer TWO_TO_40 = LARGEST > (1LL << 40) ? 1LL << 40 : LARGEST;

// The numbers that the tour pushes, in its order.
const double NUMBERS[] = {
    0.1,  1.0 / 3,  1e15 + 0.5, 123456789012345.0, 1e300,
    -0.0, HUGE_VAL, -HUGE_VAL,  std::nan(""),      -std::nan("")};

// The lines of one function's calls, in the order of the trace.
struct Expected {
  std::string function;
  // Whole lines, compared with ==, so the leading spaces of a nested call and the stack after it
  // count. A call may be left out here, since holdsInOrder passes over other lines in between.
  std::vector<std::string> lines;
};

// The lines that the tour's trace holds, for each function of the API.
std::vector<Expected> expectedCalls(const Answers &a) {
  // The stack that the reading calls see, one value for each of the first nine indices: index 4 is
  // the number, 5 the string '12', 7 a C function, 9 the running thread. Nothing is at index 10,
  // where lua_type gives LUA_TNONE.
  const std::string READ = "nil true userdata " + number(-2.75) +
                           " '12' table#1 function#3 userdata#1 thread#L";
  // lua_tolstring turns a number into a string in its own slot, so after the call at index 4 the
  // same stack has -2.75 in quotes. Reading calls that expect READ therefore have to come before
  // it in the tour.
  const std::string READ_AS_STRINGS = "nil true userdata '" + number(-2.75) +
                                      "' '12' table#1 function#3 "
                                      "userdata#1 thread#L";
  // The fourteen bytes that the tour pushes: plain letters, a zero byte, bytes from 0x80 up,
  // control characters, a backslash and both quotes, as slot writes them.
  const std::string ODD = R"('a\000b\200\377\001\037\177\n\t\r\\"\'')";
  // The arguments of the function that tries the luaL_check and luaL_opt calls: a string, two
  // numbers, a table and a userdata at indices 1 to 5. Index 6 is left empty, so the luaL_opt
  // calls asked about it give their defaults, 2.5, -7 and "default".
  const std::string CHECKED = "'three' " + number(0.5) + " " +
                              number(static_cast<double>(TWO_TO_40)) +
                              " table#13 userdata#3";
  // The same value in two spellings. As an argument or an integer result it is written as an
  // integer; on the stack it is a Lua number and takes the library's number format, which can
  // round.
  const std::string FORTY = std::to_string(TWO_TO_40);
  const std::string FORTY_SLOT = number(static_cast<double>(TWO_TO_40));
  // The messages of the failed calls stay on the stack, so the stack grows from one lua_pcall to
  // the next: lua_error's first, then luaL_error's, then those of luaL_argerror and luaL_typerror.
  const std::string ERRORS = slot(a["lua_error"]) + " " + slot(a["luaL_error"]);
  const std::string SYNTAX = slot(loadMessage("return +", "=tour"));
  const std::string LOADED =
      SYNTAX + " function#17 function#18 " + slot(a["file"]);
  // How many values a failed coroutine keeps depends on the library, so the count comes from
  // failedCoroutineTop. Each value brings its own space before it, and the lines that use this end
  // in "stack:" without one: a count of 2 gives " 'in T2' 'in T2'".
  std::string failedT2;
  for (int i = failedCoroutineTop(); i > 0; i--)
    failedT2 += " 'in T2'";
  // The reference that luaL_ref returned for the registry, whose value depends on what was there
  // already; the same one has to appear in the luaL_ref, lua_rawgeti and luaL_unref lines.
  const std::string REFERENCE = a["reference"];
  // Where the C library says why a file could not be opened.
  const std::string FILE_RESULT =
      "nil " + slot(std::string("some file: ") + std::strerror(ENOENT)) + " " +
      number(ENOENT);

  // Each number of NUMBERS is alone on the stack when its line is written. The extra one, -2.75,
  // is pushed later, as the fourth value of READ, so its line has three values before it and has
  // to come last here.
  std::vector<std::string> pushedNumbers;
  for (const double n : NUMBERS)
    pushedNumbers.push_back("lua_pushnumber(L, " + number(n) +
                            ")  /* stack: " + number(n) + " */");
  pushedNumbers.push_back("lua_pushnumber(L, " + number(-2.75) +
                          ")  /* stack: nil true userdata " + number(-2.75) +
                          " */");

  std::vector<std::string> types;
  // In the order of Lua's type codes, from LUA_TNIL = 0 to LUA_TTHREAD = 8, with LUA_TNONE at the
  // end. The values of READ are stacked in that order too, so this one array serves lua_type by
  // index - 1 and lua_typename by code. Reordering it would break both sets of lines.
  const char *TYPES[] = {"LUA_TNIL",      "LUA_TBOOLEAN",  "LUA_TLIGHTUSERDATA",
                         "LUA_TNUMBER",   "LUA_TSTRING",   "LUA_TTABLE",
                         "LUA_TFUNCTION", "LUA_TUSERDATA", "LUA_TTHREAD",
                         "LUA_TNONE"};
  for (int index = 1; index <= 10; index++)
    types.push_back("lua_type(L, " + std::to_string(index) +
                    ") = " + TYPES[index - 1] + "  /* stack: " + READ + " */");
  std::vector<std::string> typeNames = {
      "lua_typename(L, LUA_TNONE) = \"no value\"  /* stack: " + READ + " */"};
  // "userdata" is there twice because light and full userdata have different codes, 2 and 7, and
  // one name.
  const char *NAMES[] = {"nil",   "boolean",  "userdata", "number", "string",
                         "table", "function", "userdata", "thread"};
  for (int type = 0; type < 9; type++)
    typeNames.push_back(std::string("lua_typename(L, ") + TYPES[type] +
                        ") = \"" + NAMES[type] + "\"  /* stack: " + READ +
                        " */");

  // What each library leaves on the stack as it returns, the same on every
  // runtime but for the libraries' own values.
  const std::string jitValues = a.luajit
                                    ? " '" + libraryValue("jit.os") + "' '" +
                                          libraryValue("jit.arch") + "'"
                                    : "";
  // The two spaces in front say that the opener runs inside another call. The runtimes need
  // separate texts because the object numbers differ by then: the table library is table#23 on
  // LuaJIT and table#20 on Lua 5.1. Openers that LuaJIT alone has are written out without this
  // helper.
  const auto opened = [&](const char *library, const char *luajit,
                          const char *lua51) {
    return "  luaopen_" + std::string(library) +
           "(L3) = " + (a.luajit ? luajit : lua51);
  };

  // Entries are grouped by subject, and their order does not matter, since each is looked up or
  // matched on its own; the order of the lines within one does. The number after # counts objects
  // of a kind, and an object keeps its number: the metatable "tour.box" shows as table#7 twice on
  // one stack. A call added to the tour that shows a new object can therefore shift the numbers in
  // lines after it. Two spaces at the start mark a call made inside another, as lua_error inside
  // lua_pcall.
  return {
      // The state.
      {"luaL_newstate",
       {"luaL_newstate() = L  /* stack empty */",
        "luaL_newstate() = L3  /* stack empty */"}},
      {"lua_newstate",
       {"lua_newstate(<function>, <pointer>) = L2  /* stack "
        "empty */"}},
      {"lua_close", {"lua_close(L2)", "lua_close(L3)", "lua_close(L)"}},
      {"lua_atpanic",
       {"lua_atpanic(L2, <function>) = NULL  /* stack empty */",
        "lua_atpanic(L2, NULL) = <function>  /* stack empty */"}},
      {"lua_getallocf",
       {"lua_getallocf(L2, <pointer>) = <function>  /* stack empty */"}},
      {"lua_setallocf",
       {"lua_setallocf(L2, <function>, <pointer>)  /* stack empty */"}},
      {"lua_gc",
       {"lua_gc(L, LUA_GCSTOP, 0) = 0  /* stack empty */",
        "lua_gc(L2, LUA_GCSTOP, 0) = 0  /* stack empty */",
        "lua_gc(L2, LUA_GCRESTART, 0) = 0  /* stack empty */",
        "lua_gc(L2, LUA_GCCOLLECT, 0) = 0  /* stack empty */",
        "lua_gc(L2, LUA_GCCOUNT, 0) = " + a["kilobytes"] +
            "  /* stack empty */",
        "lua_gc(L2, LUA_GCCOUNTB, 0) = " + a["bytes"] + "  /* stack empty */",
        "lua_gc(L2, LUA_GCSTEP, 0) = " + a["step"] + "  /* stack empty */",
        "lua_gc(L2, LUA_GCSETPAUSE, 150) = " + a["pause"] +
            "  /* stack empty */",
        "lua_gc(L2, LUA_GCSETSTEPMUL, 300) = " + a["step multiplier"] +
            "  /* stack empty */"}},
      {"lua_version", {"lua_version(L) = <pointer>  /* stack empty */"}},

      // Pushing values.
      {"lua_pushnil",
       {"lua_pushnil(L)  /* stack: nil */",
        "lua_pushnil(L)  /* stack: table#5 nil */"}},
      {"lua_pushboolean",
       {"lua_pushboolean(L, 2)  /* stack: nil true */",
        "lua_pushboolean(L, 0)  /* stack: nil true false */"}},
      {"lua_pushinteger",
       {"lua_pushinteger(L, " + FORTY + ")  /* stack: nil true false " +
            FORTY_SLOT + " */",
        "lua_pushinteger(L, -" + FORTY + ")  /* stack: nil true false " +
            FORTY_SLOT + " " + number(-static_cast<double>(TWO_TO_40)) + " */",
        "lua_pushinteger(L, " + std::to_string(LARGEST) +
            ")  /* stack: nil true false " + FORTY_SLOT + " " +
            number(-static_cast<double>(TWO_TO_40)) + " " +
            number(static_cast<double>(LARGEST)) + " */"}},
      {"lua_pushnumber", pushedNumbers},
      {"lua_pushlstring",
       {R"(lua_pushlstring(L, "a\000b\200\377\001\037\177\n\t\r\\\"'", 14))"
        "  /* stack: " +
        ODD + " */"}},
      {"lua_pushstring",
       {"lua_pushstring(L, \"a string of fifty bytes, ten more than "
        "a\"...)  /* stack: " +
            ODD + " 'a string of fifty bytes, ten more than a'... */",
        "lua_pushstring(L, NULL)  /* stack: " + ODD +
            " 'a string of fifty bytes, ten more than a'... nil */",
        "  lua_pushstring(L, \"a box\")  /* stack: userdata#2 'a box' */"}},
      {"lua_pushfstring",
       {"lua_pushfstring(L, \"%s|%d|%f|%c|%%\", ...) = \"text|-7|" +
        number(0.1) + "|x|%\"  /* stack: 'text|-7|" + number(0.1) +
        "|x|%' */"}},
      {"lua_pushvfstring",
       {"lua_pushvfstring(L, \"%s=%d\", <va_list>) = \"count=3\"  /* stack: "
        "'text|-7|" +
        number(0.1) + "|x|%' 'count=3' */"}},
      {"lua_pushlightuserdata",
       {"lua_pushlightuserdata(L, <pointer>)  /* stack: 'text|-7|" +
            number(0.1) + "|x|%' 'count=3' userdata */",
        "lua_pushlightuserdata(L, NULL)  /* stack: 'text|-7|" + number(0.1) +
            "|x|%' 'count=3' userdata userdata */"}},
      {"lua_pushthread",
       {"lua_pushthread(L) = 1  /* stack: 'text|-7|" + number(0.1) +
            "|x|%' 'count=3' userdata userdata thread#L */",
        "lua_pushthread(T1) = 0  /* stack: 'resumed!' thread#T1 */"}},
      {"lua_pushcclosure",
       {"lua_pushcclosure(L, <function>, 0)  /* stack: function#1 */",
        "lua_pushcclosure(L, <function>, 3)  /* stack: function#7 */",
        "lua_pushcclosure(L, <function>, 1)  /* stack: function#25 0 "
        "function#26 */",
        "lua_pushcclosure(L3, luaopen_base, 0)  /* stack: function#" +
            std::string(a.luajit ? "31" : "28") + " */",
        "lua_pushcclosure(L3, luaopen_io, 0)  /* stack: function#" +
            std::string(a.luajit ? "43" : "36") + " */"}},

      // Reading values.
      {"lua_newuserdata",
       {"lua_newuserdata(L, 8) = <pointer>  /* stack: nil true userdata " +
            number(-2.75) + " '12' table#1 function#3 userdata#1 */",
        "lua_newuserdata(L, 0) = <pointer>  /* stack: table#7 table#7 "
        "userdata#2 */"}},
      {"lua_type", types},
      {"lua_typename", typeNames},
      {"lua_isnumber",
       {"lua_isnumber(L, 5) = 1  /* stack: " + READ + " */",
        "lua_isnumber(L, 1) = 0  /* stack: " + READ + " */"}},
      {"lua_isstring", {"lua_isstring(L, 4) = 1  /* stack: " + READ + " */"}},
      {"lua_iscfunction",
       {"lua_iscfunction(L, 7) = 1  /* stack: " + READ + " */"}},
      {"lua_isuserdata",
       {"lua_isuserdata(L, 3) = 1  /* stack: " + READ + " */"}},
      {"lua_equal", {"lua_equal(L, 4, 5) = 0  /* stack: " + READ + " */"}},
      {"lua_rawequal",
       {"lua_rawequal(L, 6, 6) = 1  /* stack: " + READ + " */"}},
      {"lua_lessthan",
       {"lua_lessthan(L, 4, 4) = 0  /* stack: " + READ + " */"}},
      {"lua_tonumber",
       {"lua_tonumber(L, 5) = " + number(12) + "  /* stack: " + READ + " */"}},
      {"lua_tointeger",
       {"lua_tointeger(L, 4) = " + std::to_string(libraryInteger(-2.75)) +
        "  /* stack: " + READ + " */"}},
      {"lua_toboolean", {"lua_toboolean(L, 1) = 0  /* stack: " + READ + " */"}},
      {"lua_objlen",
       {"lua_objlen(L, 5) = 2  /* stack: " + READ + " */",
        "lua_objlen(L, 6) = 0  /* stack: " + READ + " */"}},
      {"lua_tocfunction",
       {"lua_tocfunction(L, 7) = <function>  /* stack: " + READ + " */",
        "lua_tocfunction(L, 1) = NULL  /* stack: " + READ + " */",
        "lua_tocfunction(L3, -1) = luaopen_io  /* stack: function#" +
            std::string(a.luajit ? "43" : "36") + " */"}},
      {"lua_touserdata",
       {"lua_touserdata(L, 8) = <pointer>  /* stack: " + READ + " */",
        "lua_touserdata(L, 4) = NULL  /* stack: " + READ + " */",
        "  lua_touserdata(L, 1) = <pointer>  /* stack: userdata */"}},
      {"lua_tothread",
       {"lua_tothread(L, 9) = L  /* stack: " + READ + " */",
        "lua_tothread(L, 1) = NULL  /* stack: " + READ + " */",
        "lua_tothread(T1, -1) = T1  /* stack: 'resumed!' thread#T1 */"}},
      {"lua_topointer",
       {"lua_topointer(L, 6) = <pointer>  /* stack: " + READ + " */",
        "lua_topointer(L, 4) = NULL  /* stack: " + READ + " */"}},
      {"lua_tolstring",
       {// a string with zero bytes, whole
        R"(lua_tolstring(L, -1, <pointer>) = "a\000b\200\377\001\037\177\n\t\r\\\"'")"
        "  /* stack: " +
            ODD + " */",
        // a number, which becomes a string on the stack
        "lua_tolstring(L, 4, NULL) = \"" + number(-2.75) +
            "\"  /* stack: " + READ_AS_STRINGS + " */",
        "lua_tolstring(L, -1, NULL) = " + cString(a["luaL_typerror"]) +
            "  /* stack: " + ERRORS + " " + slot(a["luaL_argerror"]) + " " +
            slot(a["luaL_typerror"]) + " */"}},
      {"lua_tonumberx",
       {"lua_tonumberx(L, 2, <pointer>) = " + number(12) +
        "  /* stack: " + number(0.5) + " '12' */"}},
      {"lua_tointegerx",
       {"lua_tointegerx(L, 1, NULL) = " + std::to_string(libraryInteger(0.5)) +
        "  /* stack: " + number(0.5) + " '12' */"}},

      // The stack.
      {"lua_pushvalue",
       {"lua_pushvalue(L, 1)  /* stack: 1 2 3 1 */",
        "lua_pushvalue(L, LUA_GLOBALSINDEX)  /* stack: 1 table#2 */",
        "lua_pushvalue(L, LUA_REGISTRYINDEX)  /* stack: 1 table#2 table#3 */",
        "  lua_pushvalue(L, LUA_ENVIRONINDEX)  /* stack: 'environment' "
        "table#8 */",
        "  lua_pushvalue(L, lua_upvalueindex(1))  /* stack: 'argument' "
        "'first' */",
        "  lua_pushvalue(L, lua_upvalueindex(2))  /* stack: 'argument' "
        "'first' 2 */",
        "  lua_pushvalue(L, lua_upvalueindex(3))  /* stack: 'argument' "
        "'first' 2 true */"}},
      {"lua_remove", {"lua_remove(L, 1)  /* stack: 2 3 1 */"}},
      {"lua_insert", {"lua_insert(L, 1)  /* stack: 1 2 3 */"}},
      {"lua_replace",
       {"lua_replace(L, 2)  /* stack: 1 3 */",
        "  lua_replace(L, lua_upvalueindex(2))  /* stack: 'argument' 'first' "
        "2 true */"}},
      {"lua_settop",
       {"lua_settop(L, 0)  /* stack empty */",
        "lua_settop(L, -2)  /* stack: 1 */"}},
      {"lua_gettop", {"lua_gettop(L) = 1  /* stack: 1 */"}},
      {"lua_checkstack",
       {"lua_checkstack(L, 100) = 1  /* stack: 1 */",
        "lua_checkstack(L, 10000) = " + std::to_string(libraryRoomFor(10000)) +
            "  /* stack: 1 */"}},
      {"lua_copy", {"lua_copy(L, 2, 1)  /* stack: '12' '12' */"}},

      // Tables, metatables and environments.
      {"lua_createtable",
       {"lua_createtable(L, 2, 1)  /* stack: nil true userdata " +
            number(-2.75) + " '12' table#1 */",
        "lua_createtable(L, 0, 2)  /* stack: table#4 */"}},
      {"lua_settable", {"lua_settable(L, 1)  /* stack: table#4 */"}},
      {"lua_gettable", {"lua_gettable(L, 1)  /* stack: table#4 1 */"}},
      {"lua_setfield",
       {"lua_setfield(L, LUA_GLOBALSINDEX, \"yields\")  /* stack empty */",
        R"(lua_setfield(L, 1, "odd\200\n")  /* stack: table#4 1 */)"}},
      {"lua_getfield",
       {R"(lua_getfield(L, 1, "odd\200\n")  /* stack: table#4 1 true */)",
        "lua_getfield(L, LUA_GLOBALSINDEX, \"print\")  /* stack: table#5 "
        "function#4 */",
        "lua_getfield(L, LUA_REGISTRYINDEX, \"_LOADED\")  /* stack: table#5 "
        "function#4 table#6 */",
        "  lua_getfield(L, LUA_ENVIRONINDEX, \"name\")  /* stack: "
        "'environment' */"}},
      {"lua_rawset", {"lua_rawset(L, 1)  /* stack: table#4 1 true */"}},
      {"lua_rawget", {"lua_rawget(L, 1)  /* stack: table#4 1 true 'three' */"}},
      {"lua_rawseti",
       {"lua_rawseti(L, 1, -1)  /* stack: table#4 1 true 'three' */"}},
      {"lua_rawgeti",
       {"lua_rawgeti(L, 1, -1)  /* stack: table#4 1 true 'three' 'minus one' "
        "*/",
        "lua_rawgeti(L, LUA_REGISTRYINDEX, " + REFERENCE +
            ")  /* stack: table#14 'in the registry' */"}},
      {"lua_next",
       {"lua_next(L, 1) = 1  /* stack: table#5 1 'ten' */",
        "lua_next(L, 1) = 1  /* stack: table#5 2 'twenty' */",
        "lua_next(L, 1) = 0  /* stack: table#5 */"}},
      {"luaL_newmetatable",
       {"luaL_newmetatable(L, \"tour.box\") = 1  /* stack: table#7 */",
        "luaL_newmetatable(L, \"tour.box\") = 0  /* stack: table#7 table#7 "
        "*/"}},
      {"lua_getmetatable",
       {"lua_getmetatable(L, -1) = 0  /* stack: table#7 table#7 userdata#2 */",
        "lua_getmetatable(L, -1) = 1  /* stack: table#7 table#7 userdata#2 "
        "table#7 */"}},
      {"lua_setmetatable",
       {"lua_setmetatable(L, -2) = 1  /* stack: table#7 table#7 userdata#2 "
        "*/"}},
      {"luaL_getmetafield",
       {"luaL_getmetafield(L, 3, \"__index\") = 0  /* stack: table#7 table#7 "
        "userdata#2 table#7 */",
        "luaL_getmetafield(L, 3, \"__tostring\") = 1  /* stack: table#7 "
        "table#7 userdata#2 table#7 function#5 */"}},
      {"luaL_callmeta",
       {"luaL_callmeta(L, 3, \"__tostring\") = 1  /* stack: table#7 table#7 "
        "userdata#2 table#7 function#5 'a box' */"}},
      {"luaL_setmetatable",
       {"luaL_setmetatable(L, \"tour.box\")  /* stack: table#16 table#17 "
        "userdata#4 */"}},
      {"luaL_testudata",
       {"luaL_testudata(L, -1, \"tour.box\") = <pointer>  /* stack: table#16 "
        "table#17 userdata#4 */",
        "luaL_testudata(L, -1, \"no.such\") = NULL  /* stack: table#16 "
        "table#17 userdata#4 */"}},
      {"lua_getfenv", {"lua_getfenv(L, 1)  /* stack: function#6 table#2 */"}},
      {"lua_setfenv",
       {"lua_setfenv(L, 1) = 1  /* stack: function#6 table#2 */",
        "lua_setfenv(L, -2) = 0  /* stack: function#6 table#2 table#9 */"}},

      // Running code.
      {"lua_call",
       {"lua_call(L, 0, 2)  /* stack: 'environment' table#8 */",
        "lua_call(L, 1, LUA_MULTRET)  /* stack: 'first' 2 true */",
        "lua_call(L, 0, 2)  /* stack: '' 'tour:2: ' */",
        "lua_call(L3, 1, 0)  /* stack empty */"}},
      {"lua_pcall",
       {"lua_pcall(L, 0, 0, 0) = LUA_ERRRUN  /* stack: " +
            slot(a["lua_error"]) + " */",
        "lua_pcall(L, 0, 0, 0) = LUA_ERRRUN  /* stack: " + ERRORS + " */",
        "lua_pcall(L, 0, 0, 0) = LUA_ERRRUN  /* stack: " + ERRORS + " " +
            slot(a["luaL_argerror"]) + " */",
        "lua_pcall(L, 0, LUA_MULTRET, 1) = LUA_ERRERR  /* stack: function#13 " +
            slot(a["error handler"]) + " */",
        "lua_pcall(L, 2, 2, 0) = 0  /* stack: function#15 2 1 */",
        "lua_pcall(L, 5, 0, 0) = LUA_ERRRUN  /* stack: " +
            slot(a["luaL_checkstack"]) + " */"}},
      {"lua_error",
       {"  lua_error(L) raises an error, does not return  /* stack: 'a value "
        "raised' */",
        "  lua_error(L) raises an error, does not return  /* stack: userdata "
        "'a value raised' */"}},
      {"luaL_error",
       {"  luaL_error(L, \"%s %d\", ...) raises an error, does not return  /* "
        "stack: 'formatted 7' */"}},
      {"luaL_argerror",
       {"  luaL_argerror(L, 1, \"out of range\") raises an error, does not "
        "return  /* stack empty */"}},
      {"luaL_typerror",
       {"  luaL_typerror(L, 1, \"table\") raises an error, does not return  /* "
        "stack empty */"}},
      {"lua_cpcall",
       {"lua_cpcall(L, <function>, <pointer>) = 0  /* stack empty */",
        "lua_cpcall(L, <function>, NULL) = LUA_ERRRUN  /* stack: 'a value "
        "raised' */"}},
      {"lua_load",
       {"lua_load(L, <function>, <pointer>, \"=pieces\") = 0  /* stack: "
        "function#15 */",
        "lua_load(L, <function>, <pointer>, \"=dumped\") = 0  /* stack: "
        "function#15 function#16 */"}},
      {"lua_loadx",
       {"lua_loadx(L, <function>, <pointer>, \"=text\", \"b\") = "
        "LUA_ERRSYNTAX  /* stack: " +
        slot(a["mode"]) + " */"}},
      {"lua_dump",
       {"lua_dump(L, <function>, <pointer>) = 0  /* stack: function#15 */"}},
      {"luaL_loadbuffer",
       {"luaL_loadbuffer(L, \"return +\", 8, \"=tour\") = LUA_ERRSYNTAX  /* "
        "stack: " +
            SYNTAX + " */",
        R"(luaL_loadbuffer(L, "return 'a\000b'", 12, "=zero") = 0  /* stack: )" +
            SYNTAX + " function#17 */",
        "luaL_loadbuffer(L, \"\\nlocal here, caller = tour.where() "
        "retur\"..., 54, \"=tour\") = 0  /* stack: function#19 */"}},
      {"luaL_loadbufferx",
       {"luaL_loadbufferx(L, \"return 1\", 8, \"=text\", \"t\") = 0  /* "
        "stack: " +
        slot(a["mode"]) + " function#30 */"}},
      {"luaL_loadstring",
       {"luaL_loadstring(L, \"return function(m) error(m, 0) end\") = 0  /* "
        "stack: function#12 */",
        "luaL_loadstring(L, \"return ...\") = 0  /* stack: " + SYNTAX +
            " function#17 function#18 */",
        "luaL_loadstring(T1, \"return yields() .. '!'\") = 0  /* stack: "
        "function#21 */"}},
      {"luaL_loadfile",
       {"luaL_loadfile(L, \"/nonexistent/tour.lua\") = LUA_ERRFILE  /* "
        "stack: " +
        LOADED + " */"}},
      {"luaL_loadfilex",
       {"luaL_loadfilex(L, \"/nonexistent/tour.lua\", \"t\") = LUA_ERRFILE  /* "
        "stack: " +
        slot(a["mode"]) + " function#30 " + slot(a["file"]) + " */"}},
      {"lua_concat",
       {"lua_concat(L, 3)  /* stack: 'a" + number(0.1) + "b' */",
        "lua_concat(L, 1)  /* stack: 'a" + number(0.1) + "b' */",
        "lua_concat(L, 0)  /* stack: 'a" + number(0.1) + "b' '' */"}},

      // Threads.
      {"lua_newthread",
       {"lua_newthread(L) = T1  /* stack: thread#T1 */",
        "lua_newthread(L) = T2  /* stack: thread#T1 'yielded' thread#T2 */"}},
      {"lua_resume",
       {"lua_resume(T1, 0) = LUA_YIELD  /* stack: 'yielded' */",
        "lua_resume(T1, 1) = 0  /* stack: 'resumed!' */",
        "lua_resume(T2, 0) = LUA_ERRRUN  /* stack:" + failedT2 + " */"}},
      {"lua_yield", {"  lua_yield(T1, 1) = -1  /* stack: 'yielded' */"}},
      {"lua_isyieldable",
       {"  lua_isyieldable(T1) = 1  /* stack empty */",
        "lua_isyieldable(L) = 0  /* stack empty */"}},
      {"lua_status",
       {"lua_status(T1) = LUA_YIELD  /* stack: 'yielded' */",
        "lua_status(T1) = 0  /* stack: 'resumed!' */",
        "lua_status(T2) = LUA_ERRRUN  /* stack:" + failedT2 + " */",
        "lua_status(L2) = 0  /* stack empty */"}},
      // The stacks of both threads, the one that the values went to after.
      {"lua_xmove",
       {"lua_xmove(T1, L, 1)  /* stack empty */  /* stack of L: thread#T1 "
        "'yielded' */"}},
      {"lua_setlevel",
       {"lua_setlevel(L, T1)  /* stack: thread#T1 'yielded' */  /* stack of "
        "T1 empty */"}},

      // The auxiliary library.
      {"luaL_register",
       {"luaL_register(L, \"tour\", {\"a\", \"b\", \"c\", \"d\", \"e\", "
        "\"f\", ...})  /* stack: table#11 */",
        "luaL_register(L, NULL, {\"where\", \"box\"})  /* stack: table#11 */"}},
      {"luaL_openlib",
       {"luaL_openlib(L, \"touropen\", {\"where\", \"box\"}, 1)  /* stack: "
        "table#11 table#12 */"}},
      {"luaL_setfuncs",
       {"luaL_setfuncs(L, {\"box\"}, 1)  /* stack: table#16 */"}},
      {"luaL_pushmodule",
       {"luaL_pushmodule(L, \"tour.module\", 1)  /* stack: table#16 table#17 "
        "*/"}},
      {"luaL_where",
       {"  luaL_where(L, 0)  /* stack: '' */",
        "  luaL_where(L, 1)  /* stack: '' 'tour:2: ' */"}},
      {"luaL_checklstring",
       {"  luaL_checklstring(L, 1, <pointer>) = \"three\"  /* stack: " +
        CHECKED + " */"}},
      {"luaL_optlstring",
       {"  luaL_optlstring(L, 6, \"default\", NULL) = \"default\"  /* stack: " +
        CHECKED + " */"}},
      {"luaL_checknumber",
       {"  luaL_checknumber(L, 2) = " + number(0.5) + "  /* stack: " + CHECKED +
        " */"}},
      {"luaL_optnumber",
       {"  luaL_optnumber(L, 6, " + number(2.5) + ") = " + number(2.5) +
        "  /* stack: " + CHECKED + " */"}},
      {"luaL_checkinteger",
       {"  luaL_checkinteger(L, 3) = " + FORTY + "  /* stack: " + CHECKED +
        " */"}},
      {"luaL_optinteger",
       {"  luaL_optinteger(L, 6, -7) = -7  /* stack: " + CHECKED + " */"}},
      {"luaL_checktype",
       {"  luaL_checktype(L, 4, LUA_TTABLE)  /* stack: " + CHECKED + " */"}},
      {"luaL_checkany",
       {"  luaL_checkany(L, 5)  /* stack: " + CHECKED + " */"}},
      {"luaL_checkudata",
       {"  luaL_checkudata(L, 5, \"tour.box\") = <pointer>  /* stack: " +
        CHECKED + " */"}},
      {"luaL_checkoption",
       {"  luaL_checkoption(L, 1, NULL, {\"zero\", \"one\", \"two\", "
        "\"three\", \"four\", \"five\", ...}) = 3  /* stack: " +
            CHECKED + " */",
        "  luaL_checkoption(L, 6, \"five\", {\"zero\", \"one\", \"two\", "
        "\"three\", \"four\", \"five\", ...}) = 5  /* stack: " +
            CHECKED + " */"}},
      {"luaL_checkstack",
       {"  luaL_checkstack(L, 10, \"some room\")  /* stack: " + CHECKED + " */",
        "  luaL_checkstack(L, 100000, \"too much room\") did not return: an "
        "error unwound it"}},
      {"luaL_ref",
       {"luaL_ref(L, 1) = 1  /* stack: table#14 */",
        "luaL_ref(L, 1) = LUA_REFNIL  /* stack: table#14 */",
        "luaL_ref(L, LUA_REGISTRYINDEX) = " + REFERENCE +
            "  /* stack: table#14 */"}},
      {"luaL_unref",
       {"luaL_unref(L, LUA_REGISTRYINDEX, " + REFERENCE +
            ")  /* stack: table#14 'in the registry' */",
        "luaL_unref(L, LUA_REGISTRYINDEX, LUA_NOREF)  /* stack: table#14 'in "
        "the registry' */",
        "luaL_unref(L, 1, 1)  /* stack: table#14 'in the registry' */"}},
      {"luaL_gsub",
       {"luaL_gsub(L, \"a.b.c\", \".\", \"::\") = \"a::b::c\"  /* stack: "
        "'a::b::c' */"}},
      {"luaL_findtable",
       {"luaL_findtable(L, LUA_GLOBALSINDEX, \"tour.deep.er\", 2) = NULL  /* "
        "stack: 'a::b::c' table#15 */",
        "luaL_findtable(L, LUA_GLOBALSINDEX, \"print.x\", 1) = \"print.x\"  "
        "/* stack: 'a::b::c' table#15 */"}},
      {"luaL_fileresult",
       {"luaL_fileresult(L, 0, \"some file\") = 3  /* stack: " + FILE_RESULT +
            " */",
        "luaL_fileresult(L, 1, NULL) = 1  /* stack: " + FILE_RESULT +
            " true */"}},
      {"luaL_execresult",
       {"luaL_execresult(L, 0) = 3  /* stack: " + FILE_RESULT +
        " true true 'exit' 0 */"}},
      {"luaL_traceback",
       {"luaL_traceback(L, T3, \"tour\", 0)  /* stack: thread#T3 "
        "'tour\\nstack traceback:' */  /* stack of T3 empty */"}},

      // Buffers.
      {"luaL_buffinit", {"luaL_buffinit(L, B)  /* stack empty */"}},
      {"luaL_addlstring",
       {R"(luaL_addlstring(B, "a\000b", 3)  /* stack empty */)"}},
      {"luaL_addstring", {"luaL_addstring(B, \"text\")  /* stack empty */"}},
      {"luaL_prepbuffer",
       {R"(luaL_prepbuffer(B) = <pointer>  /* stack: 'a\000btext' */)"}},
      {"luaL_addvalue", {R"(luaL_addvalue(B)  /* stack: 'a\000btext' */)"}},
      {"luaL_pushresult",
       {R"(luaL_pushresult(B)  /* stack: 'a\000btextxyz42' */)"}},

      // The debug interface.
      {"lua_getstack",
       {"  lua_getstack(L, 1, <pointer>) = 1  /* stack empty */",
        "  lua_getstack(L, 10, <pointer>) = 0  /* stack empty */"}},
      {"lua_getinfo",
       {"  lua_getinfo(L, \"Sl\", <pointer>) = 1  /* stack empty */",
        // the function given on the stack is taken off it
        "lua_getinfo(L, \">S\", <pointer>) = 1  /* stack: function#25 0 "
        "function#26 'up' */"}},
      {"lua_getlocal",
       {"  lua_getlocal(L, <pointer>, 1) = \"one\"  /* stack: 1 */",
        "  lua_getlocal(L, <pointer>, 100) = NULL  /* stack: 1 */"}},
      {"lua_setlocal",
       {"  lua_setlocal(L, <pointer>, 2) = \"two\"  /* stack: 1 */"}},
      {"lua_getupvalue",
       {"lua_getupvalue(L, 1, 1) = \"count\"  /* stack: function#25 0 */",
        "lua_getupvalue(L, 1, 2) = NULL  /* stack: function#25 0 */",
        "lua_getupvalue(L, -1, 1) = \"\"  /* stack: function#25 0 function#26 "
        "'up' */"}},
      {"lua_setupvalue",
       {"lua_setupvalue(L, 1, 1) = \"count\"  /* stack: function#25 0 */"}},
      {"lua_upvalueid",
       {"lua_upvalueid(L, 1, 1) = <pointer>  /* stack: function#29 "
        "function#29 */"}},
      {"lua_upvaluejoin",
       {"lua_upvaluejoin(L, 1, 1, 2, 2)  /* stack: function#29 function#29 "
        "*/"}},
      {"lua_sethook",
       {"lua_sethook(L, <function>, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE "
        "| LUA_MASKCOUNT, 100) = 1  /* stack empty */",
        "lua_sethook(L, NULL, 0, 0) = 1  /* stack: 6 */"}},
      {"lua_gethook",
       {"lua_gethook(L) = <function>  /* stack empty */",
        "lua_gethook(L) = NULL  /* stack: 6 */"}},
      {"lua_gethookmask",
       {"lua_gethookmask(L) = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | "
        "LUA_MASKCOUNT  /* stack empty */",
        "lua_gethookmask(L) = 0  /* stack: 6 */"}},
      {"lua_gethookcount", {"lua_gethookcount(L) = 100  /* stack empty */"}},

      // The standard libraries, each called through lua_call.
      {"luaL_openlibs", {"luaL_openlibs(L)  /* stack empty */"}},
      {"luaopen_base",
       {opened("base",
               "2  /* stack: '' 'Lua 5.1' table#18 table#19 table#20 */",
               "2  /* stack: '' table#16 table#17 */")}},
      {"luaopen_package",
       {opened("package", "1  /* stack: 'package' table#21 table#22 */",
               "1  /* stack: 'package' table#18 table#19 */")}},
      {"luaopen_table",
       {opened("table", "1  /* stack: 'table' table#23 */",
               "1  /* stack: 'table' table#20 */")}},
      {"luaopen_io",
       {opened("io", "1  /* stack: 'io' table#24 table#25 */",
               "1  /* stack: 'io' table#21 table#22 */")}},
      {"luaopen_os",
       {opened("os", "1  /* stack: 'os' table#26 */",
               "1  /* stack: 'os' table#23 */")}},
      {"luaopen_string",
       {opened("string", "1  /* stack: 'string' table#27 */",
               "1  /* stack: 'string' table#24 */")}},
      {"luaopen_math",
       {opened("math", "1  /* stack: 'math' userdata#5 table#28 */",
               "1  /* stack: 'math' table#25 */")}},
      {"luaopen_debug",
       {opened("debug", "1  /* stack: 'debug' table#29 */",
               "1  /* stack: 'debug' table#26 */")}},
      {"luaopen_bit", {"  luaopen_bit(L3) = 1  /* stack: 'bit' table#30 */"}},
      // It leaves the version on top, and returns it.
      {"luaopen_jit",
       {"  luaopen_jit(L3) = 1  /* stack: 'jit'" + jitValues + " " +
        (a.luajit ? libraryValue("jit.version_num") + " '" +
                        libraryValue("jit.version") + "'"
                  : "") +
        " */"}},
      {"luaopen_ffi",
       {"  luaopen_ffi(L3) = 1  /* stack: 'ffi' table#31 table#32 table#33 "
        "table#34 userdata#6" +
        jitValues + " table#35 */"}},
      {"luaopen_string_buffer",
       {"  luaopen_string_buffer(L3) = 1  /* stack: 'string.buffer' table#36 "
        "table#37 */"}},
  };
}

// The functions that the runtime's library has, by their names: none where
// it cannot be loaded here.
std::set<std::string> functionsOfTheRuntime() {
  // The set stays empty both when there is no library to ask and when dlopen fails; the callers
  // take an empty set as no answer, not as a library without functions.
  std::set<std::string> names;
  if (*TRACED_LUA_LIBRARY == '\0')
    return names;
  // RTLD_NOW makes unresolved symbols fail here, as a null handle, and RTLD_LOCAL keeps the
  // library's symbols from serving other libraries loaded later.
  void *library = dlopen(TRACED_LUA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return names;
  // The names are asked one by one from api.def, so a function that the library has and the list
  // lacks is not seen here; the test against the headers covers that.
  for (const Listed &listed : LISTED)
    if (dlsym(library, listed.name) != nullptr)
      names.insert(listed.name);
  // The set holds copies of names from LISTED, and no address from dlsym is kept, so nothing
  // refers to the library after this.
  dlclose(library);
  return names;
}

// The result points into the caller's vector, so it holds as long as the vector is neither changed
// nor destroyed. A function without an entry gives null.
const Expected *entryOf(const std::vector<Expected> &table,
                        const std::string &function) {
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const Expected &entry) {
        return entry.function == function;
      });
  return found == table.end() ? nullptr : &*found;
}

// Every function of api.def that the runtime has has its lines in the
// table, and the table has no other.
TEST(TraceApiTest, EveryFunctionHasItsLines) {
  const std::set<std::string> has = functionsOfTheRuntime();
  if (has.empty())
    GTEST_SKIP() << "the runtime's shared library is not at hand to ask "
                    "which functions it has";
  // Built with no reported values, since only the names and the starts of the lines are looked at
  // here. Messages and counts come out as gaps in the lines.
  const std::vector<Expected> table = expectedCalls({onLuaJIT(), {}});
  for (const std::string &function : has) {
    const Expected *entry = entryOf(table, function);
    // An entry with no lines would also pass TourTest, as holdsInOrder finds an empty list in any
    // trace, so it counts as missing here.
    EXPECT_TRUE(entry != nullptr && !entry->lines.empty())
        << function << " has no line in the table";
  }
  std::set<std::string> listed;
  for (const Listed &l : LISTED)
    listed.insert(l.name);
  // The table is held against api.def and not against has, because it carries entries for
  // functions of one runtime alone, such as luaopen_jit, which are not in the library of the
  // other.
  for (const Expected &entry : table) {
    EXPECT_TRUE(listed.contains(entry.function))
        << entry.function << " is not in api.def";
    // Catches a line put under the wrong entry. The indent is taken off first, and the parenthesis
    // is part of what is compared, so a lua_loadx line does not pass under lua_load.
    for (const std::string &line : entry.lines)
      EXPECT_TRUE(line.substr(line.find_first_not_of(' '))
                      .starts_with(entry.function + "("))
          << "not a call of " << entry.function << ": " << line;
  }
}

class TourTest : public TraceTest {};

// The tour runs traced as it runs plainly, and its trace has the line of
// every call in the table, in their order.
TEST_F(TourTest, EveryCallIsWrittenAsTheTableHasIt) {
  // The tour raises errors on purpose, through lua_error, luaL_error and others, and where they
  // end the program the trace would stop at the first.
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  // The plain run comes first because it serves twice: its output is what the traced run has to
  // match, and its "name: value" lines fill the gaps in the table.
  const RunResult plain = runProgram({TRACED_TOUR});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Traced traced = runTraced({TRACED_TOUR});
  // Output, errors and status have to be equal, which also shows that the values reported by the
  // plain run, such as the kilobytes in use, hold for the traced one.
  EXPECT_EQ(traced.run, plain);
  const std::vector<std::string> lines = linesOf(traced.trace);
  const std::set<std::string> has = functionsOfTheRuntime();
  // An empty set would skip each entry in the loop and let the test pass without a comparison, so
  // it fails here, where EveryFunctionHasItsLines skips.
  ASSERT_FALSE(has.empty()) << "the runtime's shared library is not at hand";
  for (const Expected &entry :
       expectedCalls({onLuaJIT(), reportedBy(plain.out)})) {
    // Entries of functions that this runtime's library lacks, luaopen_ffi on Lua 5.1 for one, have
    // no calls to find.
    if (!has.contains(entry.function))
      continue;
    SCOPED_TRACE(entry.function);
    // The search starts from the top of the trace for each entry, so order is checked among the
    // calls of one function and not between functions.
    EXPECT_TRUE(holdsInOrder(lines, entry.lines));
  }
}

// ---- The list against the headers

// The lines that the headers lua.h, lauxlib.h and lualib.h leave in the
// preprocessor's output of a file that includes them: their declarations,
// and the definitions of their macros (-dD).
std::vector<std::string> headerLines(const char *preprocessed) {
  std::ifstream in(preprocessed);
  // Matches the preprocessor's line markers and captures the file's base name: a marker for
  // "/usr/include/lua5.1/lua.h" gives lua.h. The backslash before the last quote keeps the raw
  // string from ending there, since a parenthesis followed by a quote would close it.
  const std::regex marker(R"(^# [0-9]+ "(?:[^"]*/)?([^"/]*)\")");
  std::vector<std::string> lines;
  bool inHeader = false;
  // A file that cannot be opened gives no lines and no error here; the tests notice by asserting
  // names that the headers are known to declare.
  for (std::string line; std::getline(in, line);) {
    std::smatch file;
    if (std::regex_search(line, file, marker)) {
      // The state is set again at each marker, in both directions: a header that lua.h includes
      // turns it off, and the marker on returning to lua.h turns it on again. Without that the
      // declarations of system headers would be taken for Lua's.
      inHeader =
          file[1] == "lua.h" || file[1] == "lauxlib.h" || file[1] == "lualib.h";
      continue;
    }
    if (inHeader)
      lines.push_back(line);
  }
  return lines;
}

// The names of the functions that the headers declare: the extern
// declarations whose declarator ends in a parameter list.
std::set<std::string> declaredIn(const char *preprocessed) {
  // Declarations may run over several lines, so the lines are joined before they are split at
  // semicolons.
  std::string text;
  // Macro definitions need no semicolon at their end, so one left in would run into the
  // declaration after it and hide its extern.
  for (const std::string &line : headerLines(preprocessed))
    if (!line.starts_with('#'))
      text += line + "\n";
  // The name may stand in parentheses, as in extern int (lua_gettop) (lua_State *L): the optional
  // parenthesis after the name takes the closing one, and the group at the end takes the
  // parameters. They may hold no parentheses of their own.
  const std::regex function(R"(([A-Za-z_][A-Za-z0-9_]*)\s*\)?\s*\([^()]*\)$)");
  std::set<std::string> names;
  std::istringstream declarations(text);
  // Splitting at ';' also cuts struct bodies into their fields. Those pieces do not begin with
  // extern, so they drop out below.
  for (std::string declaration; std::getline(declarations, declaration, ';');) {
    // The first word is read through a stream because that skips the newlines and spaces left over
    // from the declaration before.
    std::istringstream words(declaration);
    std::string first;
    words >> first;
    // The pattern is tied to the end of the text, so trailing blanks come off. For a piece of
    // blanks alone find_last_not_of gives npos, npos + 1 wraps to 0, and the result is empty.
    const std::string trimmed =
        declaration.substr(0, declaration.find_last_not_of(" \t\n") + 1);
    std::smatch name;
    // The test for extern keeps out typedefs such as typedef int (*lua_CFunction) (lua_State *L),
    // which end in a parameter list too and would match.
    if (first == "extern" && std::regex_search(trimmed, name, function))
      names.insert(name[1]);
  }
  return names;
}

// The names of the macros that the headers define with parameters.
std::set<std::string> macrosIn(const char *preprocessed) {
  // The parenthesis has to follow the name at once, which is what makes a macro one with
  // parameters in C. #define lua_pop(L,n) is taken; #define LUA_REGISTRYINDEX (-10000), with its
  // space, is not.
  const std::regex macro(R"(^#define ([A-Za-z_][A-Za-z0-9_]*)\()");
  std::set<std::string> names;
  for (const std::string &line : headerLines(preprocessed))
    if (std::smatch name; std::regex_search(line, name, macro))
      names.insert(name[1]);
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
  // luaopen_jit is asked for as well, since it tells LuaJIT's headers from Lua 5.1's: the two
  // paths being swapped would fail here.
  ASSERT_TRUE(luajit.contains("lua_gettop") && luajit.contains("luaopen_jit"));
  std::set<std::string> listed;
  for (const Listed &l : LISTED) {
    listed.insert(l.name);
    // A name that neither runtime declares passes this check if it is marked LUAJIT_ONLY, as it is
    // missing from lua51; the second difference below catches it.
    EXPECT_EQ(l.luajitOnly, !lua51.contains(l.name))
        << l.name << (l.luajitOnly ? " is" : " is not")
        << " marked LUAJIT_ONLY";
  }
  std::set<std::string> declared = lua51;
  declared.insert(luajit.begin(), luajit.end());
  std::vector<std::string> unlisted;
  // set_difference needs sorted input, which a std::set gives by its order of iteration.
  std::set_difference(declared.begin(), declared.end(), listed.begin(),
                      listed.end(), std::back_inserter(unlisted));
  // Compared with an empty vector rather than tested with empty(), so that a failure prints the
  // names.
  EXPECT_EQ(unlisted, std::vector<std::string>{})
      << "declared, and not in api.def";
  std::vector<std::string> undeclared;
  std::set_difference(listed.begin(), listed.end(), declared.begin(),
                      declared.end(), std::back_inserter(undeclared));
  EXPECT_EQ(undeclared, std::vector<std::string>{})
      << "in api.def, and declared by neither runtime";
}

// ---- The marks of the manual

// Every mark that the manual gives is one of a function of api.def or of a
// macro that Lua 5.1's headers define, which a trace shows as the function
// that it calls (lua_pop as lua_settop): a name that is neither is one that
// the manual and the tracer spell differently.
TEST(TraceApiTest, EveryMarkOfTheManualIsOfAFunctionOrAMacro) {
  if (*LUA51_HEADERS == '\0')
    GTEST_SKIP() << "the headers of Lua 5.1 are read where the build is for "
                    "this machine";
  const std::set<std::string> macros = macrosIn(LUA51_HEADERS);
  // Whatever else they define, lua.h defines lua_pop, lauxlib.h
  // luaL_checkint.
  ASSERT_TRUE(macros.contains("lua_pop") && macros.contains("luaL_checkint"));
  std::set<std::string> listed;
  for (const Listed &l : LISTED)
    listed.insert(l.name);
  // Without this a manual whose HTML no longer has the expected headings would leave the loop with
  // nothing to check.
  ASSERT_FALSE(manualMarks().empty());
  for (const auto &[name, mark] : manualMarks())
    EXPECT_TRUE(listed.contains(name) || macros.contains(name))
        << name << " " << mark << " is neither in api.def nor a macro";
}

// The tracer has the mark of every function of api.def that the manual
// documents, as the manual gives it (the build read it, marks.cmake), and
// the manual documents every function that Lua 5.1's headers declare but
// the libraries' openers and three that lauxlib.h and lua.h keep for the
// libraries' own use: a mark that the build read differently, or lost, is
// one that the trace would show wrong, or not at all.
TEST(TraceApiTest, EveryDocumentedFunctionHasItsMark) {
  const Marks &manual = manualMarks();
  // The marks that the build read are turned into the same kind of map as the manual's, so that
  // one comparison finds a mark that is missing, one too many or one that differs.
  Marks compiled;
  for (const ManualMark &m : MANUAL_MARKS)
    compiled[std::string(m.name)] = m.mark;
  EXPECT_EQ(compiled, manual);
  std::vector<std::string> undocumented;
  for (const Listed &l : LISTED) {
    const auto found = manual.find(l.name);
    // This goes through manualMark, the lookup by name, where the comparison above read the table
    // directly. A function that the manual does not document has to give "".
    EXPECT_EQ(manualMark(l.name), found == manual.end() ? "" : found->second)
        << l.name;
    // Functions that LuaJIT adds are not asked about, as the manual read here is that of Lua 5.1.
    if (found == manual.end() && !l.luajitOnly &&
        !std::string_view(l.name).starts_with("luaopen_"))
      undocumented.push_back(l.name);
  }
  // The names are in the order of api.def, because the loop follows LISTED; moving an entry there
  // can mean reordering this list. Another name turning up here means that a documented function
  // lost its mark or that api.def gained one without.
  EXPECT_EQ(undocumented,
            (std::vector<std::string>{"lua_setlevel", "luaL_openlib",
                                      "luaL_findtable"}));
}

// With -m each line of the tour's trace, which calls every function that
// the runtime has, carries the mark of its function, and is otherwise the
// line without -m, whatever else the options show.
TEST_F(TourTest, EachLineCarriesTheMarkOfItsFunction) {
  if (const char *reason = errorsStopAtTheTracer())
    GTEST_SKIP() << reason;
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"-s", "2"}, {"-n", "1"}, {"-n", "all", "-s", "all"}};
  for (const std::vector<std::string> &options : optionSets) {
    SCOPED_TRACE(testing::PrintToString(options));
    const Traced plain = runTraced({TRACED_TOUR}, {}, options);
    std::vector<std::string> marks = {"-m"};
    marks.insert(marks.end(), options.begin(), options.end());
    const Traced marked = runTraced({TRACED_TOUR}, {}, marks);
    EXPECT_EQ(marked.run, plain.run);
    std::vector<std::string> expected;
    // withMark gives back a line unchanged where it finds no call with a mark, so notices and
    // functions such as luaL_openlib are expected to read the same in both traces.
    for (const std::string &line : linesOf(plain.trace))
      expected.push_back(withMark(line));
    // Whole traces are compared, so a line too many or too few fails as well. Two runs can agree
    // line by line because addresses are written as a fixed word and objects by number.
    EXPECT_EQ(linesOf(marked.trace), expected);
  }
}

} // namespace
