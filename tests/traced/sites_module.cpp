// The module that sites opens: a call of the C API made in a library's
// code, on a line marked as sites marks its own.
#include <lua.hpp>

extern "C" [[gnu::visibility("default")]] void sites_push(lua_State *L) {
  lua_pushstring(L, "from the module"); // site: module-push
}
