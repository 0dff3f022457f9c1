/*
 * Asks the linked Lua library itself how it behaves: how it converts numbers, what it says when a
 * chunk fails to load or run, and what its precompiled chunks hold. Whatever runs Lua does so in a
 * fresh state that is closed on return, so no call affects the next and results are copied out of
 * the state before it goes. The two functions that damage a chunk edit its bytes directly, and
 * give nothing when the header is not Lua 5.1's.
 */
#include "lua_library.hpp"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <lua.hpp>

#include "process.hpp"

namespace {

using State = std::unique_ptr<lua_State, decltype(&lua_close)>;

State newState() {
  State L{luaL_newstate(), &lua_close};
  if (!L)
    throw std::bad_alloc();
  return L;
}

// The message on top of the stack, whole.
std::string messageOnTop(lua_State *L) {
  std::size_t length = 0;
  // Taken with its length, so that zero bytes inside the message survive. The result is null for a
  // value that is neither a string nor a number, such as a table passed to error.
  const char *message = lua_tolstring(L, -1, &length);
  if (message == nullptr)
    throw std::invalid_argument("the error value has no text form");
  return {message, length};
}

// lua_dump hands over the chunk in pieces, each appended here; a nonzero result would stop the
// dump.
int appendChunk(lua_State *, const void *bytes, size_t size, void *out) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(bytes),
                                          size);
  return 0;
}

} // namespace

int libraryInteger(double number) {
  const State L = newState();
  lua_pushnumber(L.get(), number);
  // The cast narrows lua_Integer to int: where that type has 64 bits, 2^32 comes back as 0.
  return static_cast<int>(lua_tointeger(L.get(), -1));
}

std::string precompiled(const std::string &source, const std::string &name) {
  const State L = newState();
  if (luaL_loadbuffer(L.get(), source.data(), source.size(), name.c_str()))
    throw std::runtime_error(lua_tostring(L.get(), -1));
  std::string chunk;
  lua_dump(L.get(), appendChunk, &chunk);
  return chunk;
}

std::optional<std::string> inTheOtherByteOrder(std::string chunk) {
  // Lua 5.1's header has a byte of its own for the byte order: 1 for
  // little-endian, 0 for big-endian.
  constexpr std::size_t BYTE_ORDER_AT = 6;
  if (!chunk.starts_with(LUA_SIGNATURE "\x51") || chunk.size() <= BYTE_ORDER_AT)
    return std::nullopt;
  // Only the mark changes; the numbers after it keep this machine's order.
  chunk[BYTE_ORDER_AT] = chunk[BYTE_ORDER_AT] == 1 ? 0 : 1;
  return chunk;
}

std::optional<std::string> precompiledWithBadConstant(const std::string &source,
                                                      const std::string &name) {
  std::string chunk = precompiled(source, name);
  if (!chunk.starts_with(LUA_SIGNATURE "\x51"))
    return std::nullopt;
  // The chunk is written in this machine's own layout: a 12-byte header,
  // then the main function's source name (a size_t length and its bytes),
  // two int line numbers, four one-byte counts, the code (an int count of
  // 4-byte instructions) and the constants (an int count, then each
  // constant's type byte and value).
  std::size_t at = 12;
  std::size_t nameLength = 0;
  std::memcpy(&nameLength, chunk.data() + at, sizeof nameLength);
  // With the name "=x" and 8-byte size_t, the stored length is 3, counting the final zero, so this
  // gives 12 + 8 + 3 + 8 + 4 = 35, where the instruction count starts.
  at += sizeof nameLength + nameLength + 2 * sizeof(int) + 4;
  int instructions = 0;
  std::memcpy(&instructions, chunk.data() + at, sizeof instructions);
  at += sizeof(int) + 4 * static_cast<std::size_t>(instructions);
  int constants = 0;
  std::memcpy(&constants, chunk.data() + at, sizeof constants);
  at += sizeof(int);
  if (constants == 0 || at >= chunk.size())
    throw std::invalid_argument("the chunk has no constant");
  // Thread is the highest type tag in Lua 5.1, so one above it is the tag of no type.
  chunk[at] = LUA_TTHREAD + 1;
  return chunk;
}

std::string loadMessage(const std::string &bytes, const std::string &name) {
  const State L = newState();
  if (luaL_loadbuffer(L.get(), bytes.data(), bytes.size(), name.c_str()) == 0)
    return "";
  return messageOnTop(L.get());
}

std::string runMessage(const std::string &bytes, const std::string &name) {
  const State L = newState();
  luaL_openlibs(L.get());
  // Whichever step fails leaves its error on top of the stack, so one read below serves both.
  if (luaL_loadbuffer(L.get(), bytes.data(), bytes.size(), name.c_str()) == 0 &&
      lua_pcall(L.get(), 0, 0, 0) == 0)
    return "";
  return messageOnTop(L.get());
}

std::string fileLoadMessage(const std::optional<std::string> &bytes,
                            const std::string &shownAs) {
  // Loaded by a short name from its own directory, so that the library
  // does not shorten it in a message, as it would a long temporary path.
  constexpr char NAME[] = "luahosts-script.lua";
  const ScratchDir dir("luahosts-load");
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // load. Without bytes, a directory takes the name, so that reading it as a script fails.
  if (bytes)
    std::ofstream(dir.path() / NAME, std::ios::binary) << *bytes;
  else
    std::filesystem::create_directory(dir.path() / NAME);
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back straight after the load,
  // before any return and before the scratch directory is removed.
  std::filesystem::current_path(dir.path());
  const State L = newState();
  const int status = luaL_loadfile(L.get(), NAME);
  std::filesystem::current_path(previous);
  if (status == 0)
    return "";
  std::string message = messageOnTop(L.get());
  if (const std::size_t at = message.find(NAME); at != std::string::npos)
    message.replace(at, sizeof NAME - 1, shownAs);
  return message;
}

int failedCallStatus() {
  const State L = newState();
  // No library is opened, so the global error is nil and calling it is what fails, with a runtime
  // error's status.
  luaL_loadstring(L.get(), "error('a failure')");
  return lua_pcall(L.get(), 0, 0, 0);
}

bool messageHandlerRuns() {
  static constexpr char HANDLED[] = "handled";
  const State L = newState();
  lua_pushcfunction(L.get(), [](lua_State *S) {
    lua_pushstring(S, HANDLED);
    return 1;
  });
  luaL_loadstring(L.get(), "error('a failure')");
  // The last argument is the handler's stack index: it was pushed first, below the chunk. What the
  // handler returns replaces the error value.
  lua_pcall(L.get(), 0, 0, 1);
  return messageOnTop(L.get()) == HANDLED;
}

std::string libraryNumberText(double number) {
  const State L = newState();
  lua_pushnumber(L.get(), number);
  return lua_tostring(L.get(), -1);
}

std::optional<double> libraryNumber(const std::string &bytes) {
  const State L = newState();
  lua_pushlstring(L.get(), bytes.data(), bytes.size());
  // Strings that the library can convert count as numbers too: "0x10" gives 16.
  if (!lua_isnumber(L.get(), -1))
    return std::nullopt;
  return lua_tonumber(L.get(), -1);
}

std::string libraryValue(const std::string &expression) {
  const State L = newState();
  luaL_openlibs(L.get());
  // For 1/2 this runs "return tostring(1/2)", which leaves "0.5"; tostring makes even nil readable
  // as text.
  const std::string chunk = "return tostring(" + expression + ")";
  if (luaL_loadstring(L.get(), chunk.c_str()) != 0 ||
      lua_pcall(L.get(), 0, 1, 0) != 0)
    throw std::runtime_error(messageOnTop(L.get()));
  return messageOnTop(L.get());
}

int failedCoroutineTop() {
  const State L = newState();
  luaL_openlibs(L.get());
  // The thread belongs to the main state, whose stack keeps it from being collected, so it is not
  // closed separately.
  lua_State *thread = lua_newthread(L.get());
  luaL_loadstring(thread, "error('failed', 0)");
  if (lua_resume(thread, 0) == 0)
    throw std::logic_error("the coroutine did not fail");
  // A failed resume does not unwind the coroutine's stack, so this counts what the library leaves
  // there.
  return lua_gettop(thread);
}

int libraryRoomFor(int values) {
  const State L = newState();
  return lua_checkstack(L.get(), values);
}
