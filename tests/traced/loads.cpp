// loads: loads a library with dlopen and calls into it. With "plugin", the
// library (argument 2) is a plugin linked to the Lua library, loaded as
// RTLD_NOW, whose entry point makes the calls; with "library", it is the
// Lua library itself, loaded RTLD_LOCAL, whose functions the program looks
// up and calls.
//   loads plugin|library FILE
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <lua.hpp>

namespace {

template <typename F> F lookUp(void *library, const char *name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

int callPlugin(void *plugin) {
  const auto entry = lookUp<int (*)(int)>(plugin, "plugin_entry");
  if (entry == nullptr)
    return 1;
  std::printf("plugin gives %d\n", entry(21));
  return 0;
}

int callLibrary(void *library) {
  const auto newState = lookUp<lua_State *(*)()>(library, "luaL_newstate");
  const auto pushNumber =
      lookUp<void (*)(lua_State *, lua_Number)>(library, "lua_pushnumber");
  const auto toNumber =
      lookUp<lua_Number (*)(lua_State *, int)>(library, "lua_tonumber");
  const auto close = lookUp<void (*)(lua_State *)>(library, "lua_close");
  if (newState == nullptr || pushNumber == nullptr || toNumber == nullptr ||
      close == nullptr)
    return 1;
  lua_State *L = newState();
  pushNumber(L, 2.5);
  std::printf("library gives %g\n", toNumber(L, -1));
  close(L);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  const bool plugin = std::strcmp(argv[1], "plugin") == 0;
  void *library = dlopen(argv[2], plugin ? RTLD_NOW : RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "loads: %s\n", dlerror());
    return 1;
  }
  return plugin ? callPlugin(library) : callLibrary(library);
}
