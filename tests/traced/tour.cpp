// tour: every function of the C API that the tracer knows, each called at
// least once, with the values that its trace writes at their edges: whole
// numbers beyond an int, numbers that "%.14g" rounds, strings with zero
// bytes, control bytes and bytes from 0x80 up, strings longer than the
// trace shows, every pseudo-index, every code that has a name, and every
// way in which a call fails. It prints what the library gave it wherever
// the library's answer is the library's own choice (messages, counts,
// references), so that a test knows what the trace must say.
//
// The collector of the main state is stopped first: a value that it
// collected could leave its address to a new one, which the trace would
// then name as the old one, and each allocator hands addresses back in an
// order of its own (AddressSanitizer's not at once).
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <lua.hpp>

namespace {

constexpr lua_Integer LARGEST = std::numeric_limits<lua_Integer>::max();
constexpr lua_Integer TWO_TO_40 = LARGEST > (1LL << 40) ? 1LL << 40 : LARGEST;

// A byte of each kind that a trace escapes, within the bytes that it shows
// of a string.
constexpr char ODD_BYTES[] = "a\0b\x80\xff\x01\x1f\x7f\n\t\r\\\"'";
// More bytes than a trace shows of a string.
constexpr char LONG_TEXT[] =
    "a string of fifty bytes, ten more than are shown.";

constexpr char MISSING_FILE[] = "/nonexistent/tour.lua";

// Chunks with more than one line, or a zero byte.
constexpr char WHERE_CHUNK[] =
    "\nlocal here, caller = tour.where() return here, caller";
constexpr char DEBUGGED_CHUNK[] =
    "local one, two = 1, 2\ninspects()\nreturn two";
constexpr char ZERO_CHUNK[] = "return 'a\0b'";

// A name and a value that a test reads: what the library chose.
void report(const char *what, const char *value) {
  std::printf("%s: %s\n", what, value);
}

void reportNumber(const char *what, long long value) {
  std::printf("%s: %lld\n", what, value);
}

// The value on top, which is a string: an error message, say.
void reportTop(lua_State *L, const char *what) {
  report(what, lua_tostring(L, -1));
}

// ---- C functions that the tour calls through the library

int returnsNothing(lua_State *) {
  return 0;
}

// Pushes its upvalues, replacing the second with its argument.
int withUpvalues(lua_State *L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, lua_upvalueindex(3));
  /* stack: argument, first, second, third */
  lua_pushvalue(L, 1);
  lua_replace(L, lua_upvalueindex(2));
  /* stack: argument, first, second, third */
  return 3;
}

// Reads its environment, which the tour gives it.
int readsEnvironment(lua_State *L) {
  lua_getfield(L, LUA_ENVIRONINDEX, "name");
  lua_pushvalue(L, LUA_ENVIRONINDEX);
  /* stack: name, environment */
  return 2;
}

int raisesValue(lua_State *L) {
  lua_pushstring(L, "a value raised");
  return lua_error(L);
}

int raisesFormatted(lua_State *L) {
  return luaL_error(L, "%s %d", "formatted", 7);
}

int raisesArgument(lua_State *L) {
  return luaL_argerror(L, 1, "out of range");
}

int raisesType(lua_State *L) {
  return luaL_typerror(L, 1, "table");
}

// Takes a string, a number, an integer, a table and a box; finds no more,
// and asks for more stack than there is.
int checksArguments(lua_State *L) {
  std::size_t length = 0;
  luaL_checklstring(L, 1, &length);
  luaL_optlstring(L, 6, "default", nullptr);
  luaL_checknumber(L, 2);
  luaL_optnumber(L, 6, 2.5);
  luaL_checkinteger(L, 3);
  luaL_optinteger(L, 6, -7);
  luaL_checktype(L, 4, LUA_TTABLE);
  luaL_checkany(L, 5);
  luaL_checkudata(L, 5, "tour.box");
  static constexpr const char *OPTIONS[] = {"zero", "one",  "two", "three",
                                            "four", "five", "six", nullptr};
  const int given = luaL_checkoption(L, 1, nullptr, OPTIONS);
  const int byDefault = luaL_checkoption(L, 6, "five", OPTIONS);
  std::printf("options: %d %d\n", given, byDefault);
  luaL_checkstack(L, 10, "some room");
  luaL_checkstack(L, 100000, "too much room");
  return 0;
}

// Where it was called from, and where its caller was.
int tellsWhere(lua_State *L) {
  luaL_where(L, 0);
  luaL_where(L, 1);
  /* stack: '', 'tour:N: ' */
  return 2;
}

int describesBox(lua_State *L) {
  lua_pushstring(L, "a box");
  return 1;
}

// Yields a string from the coroutine that calls it.
int yields(lua_State *L) {
#ifdef LUAJIT_VERSION
  reportNumber("yieldable", lua_isyieldable(L));
#endif
  lua_pushstring(L, "yielded");
  return lua_yield(L, 1);
}

// The frames of the Lua function that called it, and their locals.
int inspects(lua_State *L) {
  lua_Debug ar;
  lua_getstack(L, 1, &ar);
  lua_getinfo(L, "Sl", &ar);
  std::printf("caller: %s:%d\n", ar.short_src, ar.currentline);
  lua_getlocal(L, &ar, 1);
  lua_pushstring(L, "set");
  lua_setlocal(L, &ar, 2);
  lua_getlocal(L, &ar, 100);
  /* stack: 1 */
  lua_pop(L, 1);
  lua_Debug none;
  lua_getstack(L, 10, &none);
  return 0;
}

int cpcalled(lua_State *L) {
  *static_cast<int *>(lua_touserdata(L, 1)) += 1;
  return 0;
}

int hookEvents = 0;

void countsEvents(lua_State *, lua_Debug *) {
  hookEvents++;
}

// Hands a chunk to lua_load in two pieces.
struct Pieces {
  const char *pieces[2];
  int next;
};

const char *readsPieces(lua_State *, void *data, std::size_t *size) {
  auto *pieces = static_cast<Pieces *>(data);
  if (pieces->next == 2) {
    *size = 0;
    return nullptr;
  }
  const char *piece = pieces->pieces[pieces->next++];
  *size = std::strlen(piece);
  return piece;
}

struct Chunk {
  std::string bytes;
  bool read = false;
};

int writesChunk(lua_State *, const void *bytes, std::size_t size, void *data) {
  static_cast<Chunk *>(data)->bytes.append(static_cast<const char *>(bytes),
                                           size);
  return 0;
}

const char *readsChunk(lua_State *, void *data, std::size_t *size) {
  auto *chunk = static_cast<Chunk *>(data);
  *size = chunk->read ? 0 : chunk->bytes.size();
  chunk->read = true;
  return chunk->bytes.data();
}

// The C library's allocator, counting the blocks that it hands out.
void *allocates(void *counter, void *block, std::size_t, std::size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  if (block == nullptr)
    ++*static_cast<long *>(counter);
  return std::realloc(block, size);
}

int panics(lua_State *) {
  return 0;
}

void pushFormatted(lua_State *L, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  lua_pushvfstring(L, format, args);
  va_end(args);
}

// ---- The sections

// Values of every kind, pushed one at a time.
void pushing(lua_State *L) {
  lua_pushnil(L);
  lua_pushboolean(L, 2);
  lua_pushboolean(L, 0);
  lua_pushinteger(L, TWO_TO_40);
  lua_pushinteger(L, -TWO_TO_40);
  lua_pushinteger(L, LARGEST);
  lua_settop(L, 0);
  const double numbers[] = {
      0.1,  1.0 / 3,  1e15 + 0.5, 123456789012345.0, 1e300,
      -0.0, HUGE_VAL, -HUGE_VAL,  std::nan(""),      -std::nan("")};
  for (const double number : numbers) {
    lua_pushnumber(L, number);
    lua_settop(L, 0);
  }
  lua_pushlstring(L, ODD_BYTES, sizeof ODD_BYTES - 1);
  std::size_t length = 0;
  lua_tolstring(L, -1, &length);
  reportNumber("odd bytes", static_cast<long long>(length));
  lua_pushstring(L, LONG_TEXT);
  lua_pushstring(L, nullptr);
  /* stack: odd bytes, long text, nil */
  lua_settop(L, 0);
  lua_pushfstring(L, "%s|%d|%f|%c|%%", "text", -7, 0.1, 'x');
  pushFormatted(L, "%s=%d", "count", 3);
  lua_pushlightuserdata(L, &length);
  lua_pushlightuserdata(L, nullptr);
  lua_pushthread(L);
  /* stack: fstring, vfstring, light, light, main thread */
  lua_settop(L, 0);
}

// One value of each type, and what the library reads in each.
void reading(lua_State *L) {
  lua_pushnil(L);
  lua_pushboolean(L, 1);
  int marker = 0;
  lua_pushlightuserdata(L, &marker);
  lua_pushnumber(L, -2.75);
  lua_pushstring(L, "12");
  lua_createtable(L, 2, 1);
  lua_pushcfunction(L, returnsNothing);
  lua_newuserdata(L, 8);
  lua_pushthread(L);
  /* stack: nil, true, light, -2.75, '12', table, function, box, thread */
  for (int index = 1; index <= 10; index++)
    lua_type(L, index);
  for (int type = LUA_TNONE; type <= LUA_TTHREAD; type++)
    lua_typename(L, type);
  lua_isnumber(L, 5);
  lua_isnumber(L, 1);
  lua_isstring(L, 4);
  lua_iscfunction(L, 7);
  lua_isuserdata(L, 3);
  lua_equal(L, 4, 5);
  lua_rawequal(L, 6, 6);
  lua_lessthan(L, 4, 4);
  lua_tonumber(L, 5);
  lua_tointeger(L, 4);
  lua_toboolean(L, 1);
  lua_objlen(L, 5);
  lua_objlen(L, 6);
  lua_tocfunction(L, 7);
  lua_tocfunction(L, 1);
  lua_touserdata(L, 8);
  lua_touserdata(L, 4);
  lua_tothread(L, 9);
  lua_tothread(L, 1);
  lua_topointer(L, 6);
  lua_topointer(L, 4);
  // A number read as a string becomes one on the stack.
  lua_tolstring(L, 4, nullptr);
  /* stack: nil, true, light, '-2.75', '12', table, function, box, thread */
  lua_settop(L, 0);
}

// The stack rearranged, and the pseudo-indices read.
void rearranging(lua_State *L) {
  lua_pushinteger(L, 1);
  lua_pushinteger(L, 2);
  lua_pushinteger(L, 3);
  lua_pushvalue(L, 1);
  /* stack: 1, 2, 3, 1 */
  lua_remove(L, 1);
  /* stack: 2, 3, 1 */
  lua_insert(L, 1);
  /* stack: 1, 2, 3 */
  lua_replace(L, 2);
  /* stack: 1, 3 */
  lua_settop(L, -2);
  lua_gettop(L);
  lua_checkstack(L, 100);
  lua_checkstack(L, 10000);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_pushvalue(L, LUA_REGISTRYINDEX);
  /* stack: 1, globals, registry */
  lua_settop(L, 0);
}

// Tables, metatables and environments.
void tables(lua_State *L) {
  lua_createtable(L, 0, 2);
  lua_pushstring(L, "key");
  lua_pushinteger(L, 1);
  lua_settable(L, 1);
  lua_pushstring(L, "key");
  lua_gettable(L, 1);
  lua_pushboolean(L, 1);
  lua_setfield(L, 1, "odd\x80\n");
  lua_getfield(L, 1, "odd\x80\n");
  lua_pushinteger(L, 3);
  lua_pushstring(L, "three");
  lua_rawset(L, 1);
  lua_pushinteger(L, 3);
  lua_rawget(L, 1);
  lua_pushstring(L, "minus one");
  lua_rawseti(L, 1, -1);
  lua_rawgeti(L, 1, -1);
  /* stack: table, 1, true, 'three', 'minus one' */
  lua_settop(L, 0);
  // Keys in the array part alone, which every runtime goes through in
  // their order.
  lua_createtable(L, 2, 0);
  lua_pushstring(L, "ten");
  lua_rawseti(L, 1, 1);
  lua_pushstring(L, "twenty");
  lua_rawseti(L, 1, 2);
  lua_pushnil(L);
  while (lua_next(L, 1) != 0)
    lua_settop(L, 2);
  /* stack: table */
  lua_getfield(L, LUA_GLOBALSINDEX, "print");
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_settop(L, 0);

  luaL_newmetatable(L, "tour.box");
  luaL_newmetatable(L, "tour.box");
  lua_pushcfunction(L, describesBox);
  lua_setfield(L, 1, "__tostring");
  lua_newuserdata(L, 0);
  lua_getmetatable(L, -1);
  lua_pushvalue(L, 1);
  lua_setmetatable(L, -2);
  lua_getmetatable(L, -1);
  /* stack: metatable, metatable, box, metatable */
  luaL_getmetafield(L, 3, "__index");
  luaL_getmetafield(L, 3, "__tostring");
  luaL_callmeta(L, 3, "__tostring");
  /* stack: metatable, metatable, box, metatable, function, 'a box' */
  lua_settop(L, 0);

  lua_pushcfunction(L, readsEnvironment);
  lua_getfenv(L, 1);
  lua_createtable(L, 0, 1);
  lua_pushstring(L, "environment");
  lua_setfield(L, -2, "name");
  lua_setfenv(L, 1);
  lua_createtable(L, 0, 0);
  lua_createtable(L, 0, 0);
  lua_setfenv(L, -2);
  /* stack: function, globals, table */
  lua_settop(L, 1);
  lua_call(L, 0, 2);
  lua_settop(L, 0);
}

// Calls, protected calls, loads and dumps, and their failures.
void running(lua_State *L) {
  lua_pushstring(L, "first");
  lua_pushinteger(L, 2);
  lua_pushboolean(L, 1);
  lua_pushcclosure(L, withUpvalues, 3);
  lua_pushstring(L, "argument");
  lua_call(L, 1, LUA_MULTRET);
  /* stack: 'argument', 'first', 2, true */
  lua_settop(L, 0);

  // Each message stays on the stack, under the next.
  struct Raising {
    lua_CFunction raises;
    const char *how;
  };
  for (const Raising &raising : {Raising{raisesValue, "lua_error"},
                                 {raisesFormatted, "luaL_error"},
                                 {raisesArgument, "luaL_argerror"},
                                 {raisesType, "luaL_typerror"}}) {
    lua_pushcfunction(L, raising.raises);
    lua_pcall(L, 0, 0, 0);
    reportTop(L, raising.how);
  }
  lua_settop(L, 0);
  // The error handler fails in turn.
  luaL_loadstring(L, "return function(m) error(m, 0) end");
  lua_call(L, 0, 1);
  luaL_loadstring(L, "error('first', 0)");
  lua_pcall(L, 0, LUA_MULTRET, 1);
  reportTop(L, "error handler");
  lua_settop(L, 0);

  int calls = 0;
  lua_cpcall(L, cpcalled, &calls);
  reportNumber("cpcalled", calls);
  lua_cpcall(L, raisesValue, nullptr);
  lua_settop(L, 0);

  Pieces pieces{{"local a, b = ...", " return b, a"}, 0};
  lua_load(L, readsPieces, &pieces, "=pieces");
  Chunk chunk;
  lua_dump(L, writesChunk, &chunk);
  lua_load(L, readsChunk, &chunk, "=dumped");
  /* stack: function, the same function again */
  lua_pushinteger(L, 1);
  lua_pushinteger(L, 2);
  lua_pcall(L, 2, 2, 0);
  /* stack: function, 2, 1 */
  lua_settop(L, 0);
  luaL_loadbuffer(L, "return +", 8, "=tour");
  reportTop(L, "syntax");
  luaL_loadbuffer(L, ZERO_CHUNK, sizeof ZERO_CHUNK - 1, "=zero");
  luaL_loadstring(L, "return ...");
  luaL_loadfile(L, MISSING_FILE);
  reportTop(L, "file");
  lua_settop(L, 0);
  lua_pushstring(L, "a");
  lua_pushnumber(L, 0.1);
  lua_pushstring(L, "b");
  lua_concat(L, 3);
  lua_concat(L, 1);
  lua_concat(L, 0);
  /* stack: 'a0.1b', '' */
  lua_settop(L, 0);
}

// Functions of the auxiliary library that register, check and find.
void auxiliary(lua_State *L) {
  static constexpr luaL_Reg SEVEN[] = {
      {"a", returnsNothing}, {"b", returnsNothing}, {"c", returnsNothing},
      {"d", returnsNothing}, {"e", returnsNothing}, {"f", returnsNothing},
      {"g", returnsNothing}, {nullptr, nullptr}};
  static constexpr luaL_Reg TWO[] = {
      {"where", tellsWhere}, {"box", describesBox}, {nullptr, nullptr}};
  luaL_register(L, "tour", SEVEN);
  luaL_register(L, nullptr, TWO);
  lua_pushstring(L, "upvalue");
  luaL_openlib(L, "touropen", TWO, 1);
  /* stack: tour, touropen */
  lua_settop(L, 0);
  luaL_loadbuffer(L, WHERE_CHUNK, sizeof WHERE_CHUNK - 1, "=tour");
  lua_call(L, 0, 2);
  lua_settop(L, 0);

  lua_pushcfunction(L, checksArguments);
  lua_pushstring(L, "three");
  lua_pushnumber(L, 0.5);
  lua_pushinteger(L, TWO_TO_40);
  lua_createtable(L, 0, 0);
  lua_newuserdata(L, 1);
  luaL_getmetatable(L, "tour.box");
  lua_setmetatable(L, -2);
  lua_pcall(L, 5, 0, 0);
  reportTop(L, "luaL_checkstack");
  lua_settop(L, 0);

  lua_createtable(L, 0, 0);
  lua_pushstring(L, "referred to");
  luaL_ref(L, 1);
  lua_pushnil(L);
  luaL_ref(L, 1);
  lua_pushstring(L, "in the registry");
  const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
  reportNumber("reference", reference);
  lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
  luaL_unref(L, LUA_REGISTRYINDEX, reference);
  luaL_unref(L, LUA_REGISTRYINDEX, LUA_NOREF);
  luaL_unref(L, 1, 1);
  lua_settop(L, 0);

  luaL_gsub(L, "a.b.c", ".", "::");
  luaL_findtable(L, LUA_GLOBALSINDEX, "tour.deep.er", 2);
  luaL_findtable(L, LUA_GLOBALSINDEX, "print.x", 1);
  /* stack: 'a::b::c', table */
  lua_settop(L, 0);
}

// A buffer that gets a string in every way.
void buffers(lua_State *L) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addlstring(&b, "a\0b", 3);
  luaL_addstring(&b, "text");
  char *room = luaL_prepbuffer(&b);
  std::memcpy(room, "xyz", 3);
  luaL_addsize(&b, 3);
  lua_pushinteger(L, 42);
  luaL_addvalue(&b);
  luaL_pushresult(&b);
  /* stack: 'a\0btextxyz42' */
  lua_settop(L, 0);
}

// A coroutine that a C function yields, and one that fails.
void threads(lua_State *L) {
  lua_State *T1 = lua_newthread(L);
  luaL_loadstring(T1, "return yields() .. '!'");
  lua_resume(T1, 0);
  lua_status(T1);
  lua_xmove(T1, L, 1);
  /* stack: T1, 'yielded' */
  lua_pushstring(T1, "resumed");
  lua_resume(T1, 1);
  lua_status(T1);
  lua_pushthread(T1);
  lua_tothread(T1, -1);
  lua_settop(T1, 0);
#ifndef LUAJIT_VERSION
  lua_setlevel(L, T1); // LuaJIT declares it, and has it not
#endif

  lua_State *T2 = lua_newthread(L);
  luaL_loadstring(T2, "error('in T2', 0)");
  lua_resume(T2, 0);
  lua_status(T2);
  /* stack: T1, 'yielded', T2 */
  lua_settop(L, 0);
}

// The debug interface: frames, locals, upvalues and hooks.
void debugging(lua_State *L) {
  luaL_loadbuffer(L, DEBUGGED_CHUNK, sizeof DEBUGGED_CHUNK - 1, "=debugged");
  lua_call(L, 0, 1);
  report("local set", lua_tostring(L, -1));
  lua_settop(L, 0);

  luaL_loadstring(L, "local count = 0 return function() count = count + 1 end");
  lua_call(L, 0, 1);
  lua_getupvalue(L, 1, 1);
  lua_pushinteger(L, 10);
  lua_setupvalue(L, 1, 1);
  lua_getupvalue(L, 1, 2);
  lua_pushstring(L, "up");
  lua_pushcclosure(L, withUpvalues, 1);
  lua_getupvalue(L, -1, 1);
  /* stack: function, 0, cfunction, 'up' */
  lua_Debug ar;
  lua_pushvalue(L, 1);
  lua_getinfo(L, ">S", &ar);
  report("what", ar.what);
  lua_settop(L, 0);

  lua_sethook(L, countsEvents,
              LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT, 100);
  lua_gethook(L);
  lua_gethookmask(L);
  lua_gethookcount(L);
  luaL_loadstring(L, "local n = 0 for i = 1, 3 do n = n + i end return n");
  lua_call(L, 0, 1);
  lua_sethook(L, nullptr, 0, 0);
  lua_gethook(L);
  lua_gethookmask(L);
  reportNumber("hook events", hookEvents);
  lua_settop(L, 0);
}

// A state of the program's own allocator, and its collector.
void ownState() {
  long blocks = 0;
  lua_State *L2 = lua_newstate(allocates, &blocks);
  if (L2 == nullptr)
    return;
  void *counter = nullptr;
  const lua_Alloc allocator = lua_getallocf(L2, &counter);
  lua_setallocf(L2, allocator, counter);
  const lua_CFunction before = lua_atpanic(L2, panics);
  lua_atpanic(L2, before);
  lua_gc(L2, LUA_GCSTOP, 0);
  lua_gc(L2, LUA_GCRESTART, 0);
  lua_gc(L2, LUA_GCCOLLECT, 0);
  reportNumber("kilobytes", lua_gc(L2, LUA_GCCOUNT, 0));
  reportNumber("bytes", lua_gc(L2, LUA_GCCOUNTB, 0));
  reportNumber("step", lua_gc(L2, LUA_GCSTEP, 0));
  reportNumber("pause", lua_gc(L2, LUA_GCSETPAUSE, 150));
  reportNumber("step multiplier", lua_gc(L2, LUA_GCSETSTEPMUL, 300));
  lua_status(L2);
  lua_close(L2);
  std::printf("own allocator: %s\n", blocks > 0 ? "used" : "unused");
}

// The standard libraries, each opened as the manual says: called through
// the library, with its name.
void libraries() {
  lua_State *L3 = luaL_newstate();
  if (L3 == nullptr)
    return;
  lua_gc(L3, LUA_GCSTOP, 0);
  struct Library {
    lua_CFunction open;
    const char *name;
  };
  const Library libraries[] = {
      {luaopen_base, ""},
      {luaopen_package, LUA_LOADLIBNAME},
      {luaopen_table, LUA_TABLIBNAME},
      {luaopen_io, LUA_IOLIBNAME},
      {luaopen_os, LUA_OSLIBNAME},
      {luaopen_string, LUA_STRLIBNAME},
      {luaopen_math, LUA_MATHLIBNAME},
      {luaopen_debug, LUA_DBLIBNAME},
#ifdef LUAJIT_VERSION
      {luaopen_bit, LUA_BITLIBNAME},
      {luaopen_jit, LUA_JITLIBNAME},
      {luaopen_ffi, LUA_FFILIBNAME},
      {luaopen_string_buffer, "string.buffer"},
#endif
  };
  for (const Library &library : libraries) {
    lua_pushcfunction(L3, library.open);
    lua_pushstring(L3, library.name);
    lua_call(L3, 1, 0);
  }
  lua_pushcfunction(L3, luaopen_io);
  lua_tocfunction(L3, -1);
  lua_close(L3);
}

#ifdef LUAJIT_VERSION
// What LuaJIT 2.1 adds to the C API of Lua 5.1.
void luajitsOwn(lua_State *L) {
  lua_version(L);
  lua_isyieldable(L);
  lua_pushnumber(L, 0.5);
  lua_pushstring(L, "12");
  int isNumber = -1;
  lua_tonumberx(L, 2, &isNumber);
  reportNumber("tonumberx", isNumber);
  lua_tointegerx(L, 1, nullptr);
  lua_copy(L, 2, 1);
  /* stack: '12', '12' */
  lua_settop(L, 0);

  static constexpr luaL_Reg ONE[] = {{"box", describesBox}, {nullptr, nullptr}};
  lua_createtable(L, 0, 0);
  lua_pushstring(L, "upvalue");
  luaL_setfuncs(L, ONE, 1);
  luaL_pushmodule(L, "tour.module", 1);
  lua_newuserdata(L, 0);
  luaL_setmetatable(L, "tour.box");
  luaL_testudata(L, -1, "tour.box");
  luaL_testudata(L, -1, "no.such");
  /* stack: table, module, box */
  lua_settop(L, 0);

  luaL_loadstring(L, "local a, b = 1, 2 return function() return a + b end");
  lua_call(L, 0, 1);
  lua_pushvalue(L, 1);
  lua_upvalueid(L, 1, 1);
  lua_upvaluejoin(L, 1, 1, 2, 2);
  lua_settop(L, 0);

  Chunk chunk{"return 1", false};
  lua_loadx(L, readsChunk, &chunk, "=text", "b");
  reportTop(L, "mode");
  luaL_loadbufferx(L, "return 1", 8, "=text", "t");
  luaL_loadfilex(L, MISSING_FILE, "t");
  lua_settop(L, 0);

  errno = ENOENT;
  luaL_fileresult(L, 0, "some file");
  report("fileresult", lua_tostring(L, -2));
  luaL_fileresult(L, 1, nullptr);
  luaL_execresult(L, 0);
  lua_settop(L, 0);
  lua_State *T3 = lua_newthread(L);
  luaL_traceback(L, T3, "tour", 0);
  lua_settop(L, 0);
}
#endif

} // namespace

int main() {
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return 1;
  lua_gc(L, LUA_GCSTOP, 0);
  luaL_openlibs(L);
  lua_pushcfunction(L, yields);
  lua_setfield(L, LUA_GLOBALSINDEX, "yields");
  lua_pushcfunction(L, inspects);
  lua_setfield(L, LUA_GLOBALSINDEX, "inspects");
  pushing(L);
  reading(L);
  rearranging(L);
  tables(L);
  running(L);
  auxiliary(L);
  buffers(L);
  threads(L);
  debugging(L);
  ownState();
#ifdef LUAJIT_VERSION
  luajitsOwn(L);
#endif
  // Last, since what each library leaves on the stack is its own.
  libraries();
  lua_close(L);
  return 0;
}
