// The functions that LuaJIT 2.1's headers declare beyond Lua 5.1's, as
// they declare them: a program on LuaJIT calls them whatever headers the
// tracer was built with. Against LuaJIT's own headers these repeat their
// declarations, and the compiler checks that they are the same.
#pragma once

#include <cstddef>

#include <lua.hpp>

extern "C" {
void *lua_upvalueid(lua_State *L, int idx, int n);
void lua_upvaluejoin(lua_State *L, int idx1, int n1, int idx2, int n2);
int lua_loadx(lua_State *L, lua_Reader reader, void *dt, const char *chunkname,
              const char *mode);
const lua_Number *lua_version(lua_State *L);
void lua_copy(lua_State *L, int fromidx, int toidx);
lua_Number lua_tonumberx(lua_State *L, int idx, int *isnum);
lua_Integer lua_tointegerx(lua_State *L, int idx, int *isnum);
int lua_isyieldable(lua_State *L);

int luaL_fileresult(lua_State *L, int stat, const char *fname);
int luaL_execresult(lua_State *L, int stat);
int luaL_loadfilex(lua_State *L, const char *filename, const char *mode);
int luaL_loadbufferx(lua_State *L, const char *buff, std::size_t sz,
                     const char *name, const char *mode);
void luaL_traceback(lua_State *L, lua_State *L1, const char *msg, int level);
void luaL_setfuncs(lua_State *L, const luaL_Reg *l, int nup);
void luaL_pushmodule(lua_State *L, const char *modname, int sizehint);
void *luaL_testudata(lua_State *L, int ud, const char *tname);
void luaL_setmetatable(lua_State *L, const char *tname);

int luaopen_bit(lua_State *L);
int luaopen_jit(lua_State *L);
int luaopen_ffi(lua_State *L);
int luaopen_string_buffer(lua_State *L);
}
