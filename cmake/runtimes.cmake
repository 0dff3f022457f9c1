# The implementations of the Lua 5.1 C API that the project builds on, by
# their pkg-config modules: Lua 5.1.5 and LuaJIT 2.1. One source serves
# both; LUAHOSTS_LUA picks the one that the build's programs link.
set(LUAHOSTS_RUNTIMES lua5.1 luajit)
set(LUAHOSTS_LUA "lua5.1" CACHE STRING "The Lua 5.1 runtime to build on: lua5.1 or luajit")
set_property(CACHE LUAHOSTS_LUA PROPERTY STRINGS ${LUAHOSTS_RUNTIMES})
if(NOT LUAHOSTS_LUA IN_LIST LUAHOSTS_RUNTIMES)
  message(FATAL_ERROR "LUAHOSTS_LUA is ${LUAHOSTS_LUA}, not one of ${LUAHOSTS_RUNTIMES}")
endif()

# Sets OUT to the imported target of RUNTIME's library, which it finds once.
function(luahosts_runtime_target runtime out)
  string(MAKE_C_IDENTIFIER "LUA_${runtime}" prefix)
  string(TOUPPER "${prefix}" prefix)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${runtime})
  endif()
  set(${out} PkgConfig::${prefix} PARENT_SCOPE)
endfunction()

# luahosts::lua: the build's own runtime.
luahosts_runtime_target(${LUAHOSTS_LUA} lua_target)
add_library(luahosts::lua ALIAS ${lua_target})
