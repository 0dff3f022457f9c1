// sites: calls of the C API, each on a line that a comment marks with its
// name ("site: NAME"), by which the tests of luahosts-trace -l find the
// line that each call's site must name: in the main thread, in another
// thread, in a child process, and in a module that the program opens by
// the path that it is given, relative to where it starts, before it leaves
// that directory. Then it ends as its second argument says: with that
// status, or by SIGTERM.
//   sites MODULE [STATUS|term]
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lua.hpp>

namespace {

void *callsInThread(void *) {
  lua_State *L = luaL_newstate(); // site: thread-state
  if (L == nullptr)
    return nullptr;
  lua_pushboolean(L, 1); // site: thread-push
  lua_close(L);          // site: thread-close
  return nullptr;
}

using Push = void (*)(lua_State *);

Push modulePush(const char *path) {
  void *module = dlopen(path, RTLD_NOW);
  if (module == nullptr)
    return nullptr;
  return reinterpret_cast<Push>(dlsym(module, "sites_push"));
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3)
    return 2;
  const Push push = modulePush(argv[1]);
  if (push == nullptr || chdir("/") != 0) {
    std::fprintf(stderr, "sites: cannot open %s\n", argv[1]);
    return 2;
  }
  lua_State *L = luaL_newstate(); // site: main-state
  if (L == nullptr)
    return 1;
  lua_pushinteger(L, 1); // site: main-push
  push(L);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, callsInThread, nullptr) != 0 ||
      pthread_join(thread, nullptr) != 0)
    return 1;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    lua_pushinteger(L, 2); // site: child-push
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child)
    return 1;
  lua_close(L); // site: main-close
  std::printf("done\n");
  std::fflush(stdout);
  if (argc == 3 && std::strcmp(argv[2], "term") == 0)
    raise(SIGTERM);
  return argc == 3 ? std::atoi(argv[2]) : 0;
}
