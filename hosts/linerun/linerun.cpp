// linerun: runs each line of standard input as a Lua chunk of its own, all
// in one state, and reports the error of a line that fails on standard
// error before going on with the next.
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host.hpp"

namespace {

constexpr char HOST_NAME[] = "linerun";

// A line buffer that has grown past this is given back after its line, so
// one long line does not leave its size behind for the rest of the run.
constexpr std::size_t KEPT_CAPACITY = 64 * 1024;

struct FreeLine {
  void operator()(char *line) const noexcept { std::free(line); }
};

// The line buffer that getline(3) allocates and grows to the longest line.
struct Input {
  std::unique_ptr<char, FreeLine> buff;
  std::size_t capacity = 0;
  bool ended = false; // getline found no further line
  int readError = 0;  // and errno as it left it
};

// Run under lua_pcall with the Input as its light userdata: reads the next
// line whole, newline included, and returns its compiled chunk, or nothing
// once there is no further line. A compile error is raised as the line's
// error.
//
// Reading through stdin's own buffer leaves the rest of the input to the io
// library, so a chunk that calls io.read() takes the next line.
//
// The chunk is named by the line itself, so messages quote the line. Like
// any C string the chunk ends at a zero byte. The line becomes a Lua string
// before it is compiled and a long line's buffer is given back: the library
// then finds the chunk's name among its strings instead of copying the line
// again, so a long line is held once beside the compiler's own copy. Being
// protected, running out of memory on the way is an error of the line.
int compileNextLine(lua_State *L) {
  Input &input = *static_cast<Input *>(lua_touserdata(L, 1));
  char *line = input.buff.release();
  const ssize_t length = getline(&line, &input.capacity, stdin);
  input.buff.reset(line);
  if (length < 0) {
    input.ended = true;
    input.readError = errno;
    return 0;
  }
  lua_pushstring(L, line);
  if (input.capacity > KEPT_CAPACITY) {
    input.buff.reset();
    input.capacity = 0;
  }
  if (luaL_loadstring(L, lua_tostring(L, -1)) != 0)
    lua_error(L);
  return 1;
}

// Compiles and runs the next line, and reports its error; false once there
// is no further line. The compiler stays at the bottom of the stack, and
// the stack holds nothing else before each line.
bool runNextLine(lua_State *L, Input &input) {
  lua_pushvalue(L, 1);
  lua_pushlightuserdata(L, &input);
  const bool error = lua_pcall(L, 1, 1, 0) != 0 ||
                     (!input.ended && lua_pcall(L, 0, 0, 0) != 0);
  if (error) {
    const char *message = lua_tolstring(L, -1, nullptr);
    std::fprintf(stderr, "%s\n", message != nullptr ? message : "(null)");
  }
  lua_settop(L, 1);
  return !input.ended;
}

} // namespace

int main() {
  LuaState L = newFullState(HOST_NAME);
  lua_pushcfunction(L, compileNextLine);
  Input input;
  while (runNextLine(L, input)) {
  }
  // getline fails alike at the end of input and when reading or growing the
  // buffer fails; only the end of input is a normal end.
  const bool readFailed = std::feof(stdin) == 0;
  const int status = finishRun(L, HOST_NAME);
  if (readFailed) {
    std::fprintf(stderr, "%s: error reading standard input: %s\n", HOST_NAME,
                 std::strerror(input.readError));
    return EXIT_FAILURE;
  }
  return status;
}
