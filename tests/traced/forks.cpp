// forks: the process forks, and the child makes calls; then the program
// runs the program given as its argument, which takes its place, as exec
// does.
//   forks PROGRAM [ARGUMENT...]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <lua.hpp>

namespace {

void someCalls(const char *who) {
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return;
  lua_pushstring(L, who);
  lua_close(L);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  someCalls("parent");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    someCalls("child");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("the child ended with %d\n", WEXITSTATUS(status));
  std::fflush(stdout);
  execvp(argv[1], argv + 1);
  return 127;
}
