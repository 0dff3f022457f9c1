# The implementations of the Lua 5.1 C API that the project builds on, by
# their pkg-config modules: Lua 5.1.5 and LuaJIT 2.1. One source serves
# both; LUAHOSTS_LUA picks the one that the build's programs link.
set(LUAHOSTS_RUNTIMES lua5.1 luajit)
set(LUAHOSTS_LUA "lua5.1" CACHE STRING "The Lua 5.1 runtime to build on: lua5.1 or luajit")
set_property(CACHE LUAHOSTS_LUA PROPERTY STRINGS ${LUAHOSTS_RUNTIMES})
if(NOT LUAHOSTS_LUA IN_LIST LUAHOSTS_RUNTIMES)
  message(FATAL_ERROR "LUAHOSTS_LUA is ${LUAHOSTS_LUA}, not one of ${LUAHOSTS_RUNTIMES}")
endif()
# Its name for people, in what the packages say of themselves.
if(LUAHOSTS_LUA STREQUAL "luajit")
  set(LUAHOSTS_RUNTIME_NAME "LuaJIT 2.1")
else()
  set(LUAHOSTS_RUNTIME_NAME "Lua 5.1.5")
endif()
# Builds both runtimes from Debian's sources into ROOT/<runtime>/ with
# SCRIPT ROOT ARGS... (for Windows, or with their checks on), configures
# again when the script or the fetching of the sources changes, and sets
# luahosts_pc_dirs to their pkg-config directories, joined by ":".
function(luahosts_build_runtimes script root)
  execute_process(COMMAND "${script}" "${root}" ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
  # A changed recipe builds them again (the script sees to that) at the
  # next build, which configures again for it.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${script}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian-sources.sh")
  set(pc_dirs "")
  foreach(runtime IN LISTS LUAHOSTS_RUNTIMES)
    list(APPEND pc_dirs "${root}/${runtime}/lib/pkgconfig")
  endforeach()
  list(JOIN pc_dirs ":" pc_dirs)
  set(luahosts_pc_dirs "${pc_dirs}" PARENT_SCOPE)
endfunction()

set(LUAHOSTS_CHECKED_RUNTIMES "" CACHE PATH
  "Where to build and keep both runtimes with their checks of API calls on, to build on in place of the system's (empty: the system's)")
if(CMAKE_CROSSCOMPILING AND WIN32 AND CMAKE_HOST_UNIX)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/cross.cmake)
elseif(CMAKE_CROSSCOMPILING AND LUAHOSTS_DEBIAN_ARCH)
  include(${CMAKE_CURRENT_LIST_DIR}/linux/cross.cmake)
endif()
if(LUAHOSTS_CHECKED_RUNTIMES)
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "LUAHOSTS_CHECKED_RUNTIMES: the checked runtimes are built for this machine only")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/checked/checked.cmake)
endif()

# How the build's programs on LuaJIT link it: `shared`, Debian's
# libluajit-5.1.so.2, whose updates reach the hosts; or `static`, Debian's
# libluajit-5.1.a linked into each program, as the stock luajit has it,
# which saves the dynamic loader its work and the library's calls of its
# own C API their detour through the PLT. Lua 5.1 is always linked shared.
set(LUAHOSTS_LINKINGS shared static)
set(LUAHOSTS_LUAJIT_LINK "shared" CACHE STRING
  "How programs on LuaJIT link it: shared or static")
set_property(CACHE LUAHOSTS_LUAJIT_LINK PROPERTY STRINGS ${LUAHOSTS_LINKINGS})
if(NOT LUAHOSTS_LUAJIT_LINK IN_LIST LUAHOSTS_LINKINGS)
  message(FATAL_ERROR "LUAHOSTS_LUAJIT_LINK is ${LUAHOSTS_LUAJIT_LINK}, not one of ${LUAHOSTS_LINKINGS}")
endif()

# Sets OUT to how the build links RUNTIME.
function(luahosts_linking runtime out)
  if(runtime STREQUAL "luajit")
    set(${out} ${LUAHOSTS_LUAJIT_LINK} PARENT_SCOPE)
  else()
    set(${out} shared PARENT_SCOPE)
  endif()
endfunction()

# Sets OUT to the target that links RUNTIME's library, which it finds once:
# linked as LINKING says (shared or static), or as the build links it.
function(luahosts_runtime_target runtime out)
  luahosts_linking(${runtime} linking)
  if(ARGC GREATER 2)
    set(linking ${ARGV2})
  endif()
  string(MAKE_C_IDENTIFIER "LUA_${runtime}" prefix)
  string(TOUPPER "${prefix}" prefix)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${runtime})
    set_property(TARGET PkgConfig::${prefix} APPEND PROPERTY
      INTERFACE_INCLUDE_DIRECTORIES ${LUAHOSTS_RUNTIME_INCLUDES})
  endif()
  if(linking STREQUAL "shared")
    set(${out} PkgConfig::${prefix} PARENT_SCOPE)
    return()
  endif()
  # The archive beside the shared library, linked into the program, which
  # exports the C API so that the C modules that it loads bind to it; and
  # libgcc's unwinder, with which LuaJIT raises its errors, linked in too:
  # one shared library fewer to load at every start.
  if(NOT runtime STREQUAL "luajit")
    message(FATAL_ERROR "${runtime} is linked shared only")
  endif()
  set(target luahosts_${prefix}_static)
  if(NOT TARGET ${target})
    pkg_get_variable(libdir ${runtime} libdir)
    find_library(${prefix}_ARCHIVE NAMES libluajit-5.1.a HINTS "${libdir}" REQUIRED)
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE
      $<TARGET_PROPERTY:PkgConfig::${prefix},INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} INTERFACE "${${prefix}_ARCHIVE}" m dl)
    target_link_options(${target} INTERFACE -static-libgcc
      "LINKER:--dynamic-list=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lua-api.list")
  endif()
  set(${out} ${target} PARENT_SCOPE)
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

