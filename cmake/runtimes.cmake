# The implementations of the Lua 5.1 C API that the project builds on, by
# their pkg-config modules: Lua 5.1.5 and LuaJIT 2.1. One source serves
# both; LUAHOSTS_LUA picks the one that the build's programs link.
set(LUAHOSTS_RUNTIMES lua5.1 luajit)
set(LUAHOSTS_LUA "lua5.1" CACHE STRING "The Lua 5.1 runtime to build on: lua5.1 or luajit")
set_property(CACHE LUAHOSTS_LUA PROPERTY STRINGS ${LUAHOSTS_RUNTIMES})
if(NOT LUAHOSTS_LUA IN_LIST LUAHOSTS_RUNTIMES)
  message(FATAL_ERROR "LUAHOSTS_LUA is ${LUAHOSTS_LUA}, not one of ${LUAHOSTS_RUNTIMES}")
endif()
if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_HOST_UNIX)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/cross.cmake)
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

# On Windows a program loads the DLLs beside it before any other, and both
# runtimes name theirs lua51.dll: each directory of programs gets a copy of
# the DLL of the runtime they link. Sets OUT to that DLL ("" elsewhere).
function(luahosts_runtime_dll runtime dir out)
  set(${out} "" PARENT_SCOPE)
  if(NOT WIN32)
    return()
  endif()
  luahosts_runtime_target(${runtime} target)
  pkg_get_variable(prefix ${runtime} prefix)
  set(dll "${prefix}/bin/lua51.dll")
  if(NOT EXISTS "${dll}")
    message(FATAL_ERROR "${runtime}: no ${dll}")
  endif()
  file(COPY "${dll}" DESTINATION "${dir}")
  set(${out} "${dll}" PARENT_SCOPE)
endfunction()

