// crash: makes calls, then ends as its argument says: by abort, by a
// segmentation fault, or by SIGKILL, which no handler sees.
//   crash abort|segv|kill
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return 1;
  lua_pushstring(L, "before the end");
  std::printf("crashing\n");
  std::fflush(stdout);
  if (std::strcmp(argv[1], "abort") == 0)
    std::abort();
  if (std::strcmp(argv[1], "segv") == 0)
    raise(SIGSEGV);
  kill(getpid(), SIGKILL);
  return 0;
}
