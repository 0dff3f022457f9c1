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

struct FreeLine {
  void operator()(char *line) const noexcept { std::free(line); }
};

// The line buffer that getline(3) allocates and grows to the longest line.
using LineBuffer = std::unique_ptr<char, FreeLine>;

// Reads the next line whole, newline included. Reading through stdin's own
// buffer leaves the rest of the input to the io library, so a chunk that
// calls io.read() takes the next line. False at the end of input and when
// reading fails.
bool readLine(LineBuffer &buff, std::size_t &capacity) {
  char *line = buff.release();
  const ssize_t length = getline(&line, &capacity, stdin);
  buff.reset(line);
  return length >= 0;
}

// The chunk is named by the line itself, so messages quote the line. Like
// any C string the chunk ends at a zero byte.
void runLine(lua_State *L, const char *line) {
  const bool error =
      luaL_loadstring(L, line) != 0 || lua_pcall(L, 0, 0, 0) != 0;
  if (error) {
    const char *message = lua_tolstring(L, -1, nullptr);
    std::fprintf(stderr, "%s\n", message != nullptr ? message : "(null)");
    lua_pop(L, 1);
  }
}

} // namespace

int main() {
  LuaState L = newFullState(HOST_NAME);
  LineBuffer buff;
  std::size_t capacity = 0;
  while (readLine(buff, capacity))
    runLine(L, buff.get());
  // getline fails alike at the end of input and when reading or growing the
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
