// linerun: runs each line of standard input as a Lua chunk of its own, all
// in one state, and reports the error of a line that fails on standard
// error before going on with the next.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.hpp"

namespace {

constexpr char HOST_NAME[] = "linerun";

// Past this length a line is compiled from a Lua string of its own, and
// its buffer is given back.
constexpr std::size_t LONG_LINE = 16 * 1024;

// Run under lua_pcall with the LineBuffer as its light userdata: returns
// the compiled chunk of a long line, or raises its compile error. The line
// becomes a Lua string and its buffer is given back first, so the library
// finds the chunk's name among its strings instead of copying the line once
// more: the line is held once beside the compiler's own copy. Running out
// of memory on the way is an error of the line like any other.
int compileLongLine(lua_State *L) {
  LineBuffer &buff = *static_cast<LineBuffer *>(lua_touserdata(L, 1));
  lua_pushstring(L, buff.line());
  buff.giveBack();
  /* stack: buffer, line */
  if (luaL_loadstring(L, lua_tostring(L, -1)) != 0)
    lua_error(L);
  /* stack: buffer, line, chunk */
  return 1;
}

// The chunk is named by the line itself, so messages quote the line. Like
// any C string the chunk ends at a zero byte. compileLongLine stays at the
// bottom of the stack, which holds nothing else between lines.
void runLine(lua_State *L, LineBuffer &buff, std::size_t length) {
  int status = 0;
  if (length > LONG_LINE) {
    lua_pushvalue(L, 1);
    lua_pushlightuserdata(L, &buff);
    /* stack: compileLongLine, compileLongLine, buffer */
    status = lua_pcall(L, 1, 1, 0);
  } else {
    status = luaL_loadstring(L, buff.line());
  }
  /* stack: compileLongLine, chunk or error message */
  if (status == 0)
    status = lua_pcall(L, 0, 0, 0);
  /* stack: compileLongLine, and the error message if the line failed */
  if (status != 0) {
    const char *message = lua_tolstring(L, -1, nullptr);
    std::fprintf(stderr, "%s\n", message != nullptr ? message : "(null)");
  }
  lua_settop(L, 1);
}

} // namespace

int main() {
  LuaState L = newFullState(HOST_NAME);
  lua_pushcfunction(L, compileLongLine);
  /* stack: compileLongLine */
  // Each line is read whole, newline included. Reading through stdin's own
  // buffer leaves the rest of the input to the io library, so a chunk that
  // calls io.read() takes the next line.
  LineBuffer buff;
  std::size_t length = 0;
  while (buff.read(stdin, length))
    runLine(L, buff, length);
  // Reading stops alike at the end of input and when reading or growing the
  // buffer fails; only the end of input is a normal end.
  const bool readFailed = std::feof(stdin) == 0;
  const int readError = errno;
  const int status = finishRun(L, HOST_NAME);
  if (readFailed) {
    std::fprintf(stderr, "%s: error reading standard input: %s\n", HOST_NAME,
                 std::strerror(readError));
    return EXIT_FAILURE;
  }
  return status;
}
