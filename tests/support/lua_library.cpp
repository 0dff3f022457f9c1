#include "lua_library.hpp"

#include <memory>
#include <stdexcept>

#include <lua.hpp>

namespace {

using State = std::unique_ptr<lua_State, decltype(&lua_close)>;

State newState() {
  State L{luaL_newstate(), &lua_close};
  if (!L)
    throw std::bad_alloc();
  return L;
}

int appendChunk(lua_State *, const void *bytes, size_t size, void *out) {
  static_cast<std::string *>(out)->append(static_cast<const char *>(bytes),
                                          size);
  return 0;
}

} // namespace

int libraryInteger(double number) {
  const State L = newState();
  lua_pushnumber(L.get(), number);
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

std::string libraryNumberText(double number) {
  const State L = newState();
  lua_pushnumber(L.get(), number);
  return lua_tostring(L.get(), -1);
}
