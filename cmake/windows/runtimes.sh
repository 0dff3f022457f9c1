#!/usr/bin/env bash
# Cross-builds Lua 5.1.5 and LuaJIT 2.1 for Windows from Debian's source
# packages, the very versions of the Linux packages, into
#   ROOT/lua5.1  and  ROOT/luajit
# each with bin/lua51.dll (both runtimes give their DLL that name), the
# runtime's stand-alone interpreter bin/lua5.1.exe or bin/luajit.exe, the
# headers, the import library and lib/pkgconfig/<runtime>.pc, so that CMake
# finds them through pkg-config as it finds the Linux packages. The DLL and
# the interpreter of both are stripped, as the zips ship them. A runtime
# already built is kept while this recipe and its arguments stay the same:
# its stamp holds their checksum, so that a changed recipe builds both
# again. MINGW is the mingw-w64 target (x86_64-w64-mingw32 or
# i686-w64-mingw32); LuaJIT's build tools, which run here, are built with
# HOST_CC, for pointers of the target's size.
#
# usage: runtimes.sh ROOT MINGW HOST_CC
#
# The fetching of the sources, and the stamps that keep a runtime built, are
# those of ../debian-sources.sh.
set -euo pipefail
root=$(realpath -m "$1")
cross=$2-
host_cc=$3
source "$(dirname "${BASH_SOURCE[0]}")/../debian-sources.sh"

# Lua's own mingw target, with an import library beside the DLL. Both
# runtimes link libgcc in, which 32-bit mingw-w64 would link as a DLL of
# its own that no Windows machine has.
build_lua51() {
  local prefix=$root/lua5.1 tree=$root/src/lua5.1
  fetch lua5.1 "$tree"
  make -C "$tree/src" -j "$jobs" CC="${cross}gcc" \
    AR="${cross}gcc -shared -static-libgcc -Wl,--out-implib,liblua51.dll.a -o" \
    RANLIB="${cross}strip --strip-unneeded" LUA_A=lua51.dll LUA_T=lua.exe \
    MYCFLAGS=-DLUA_BUILD_AS_DLL MYLIBS= MYLDFLAGS="-s -static-libgcc" \
    lua.exe >/dev/null
  rm -rf "$prefix"
  mkdir -p "$prefix/bin" "$prefix/include" "$prefix/lib"
  cp "$tree/src/lua51.dll" "$prefix/bin/"
  cp "$tree/src/lua.exe" "$prefix/bin/lua5.1.exe"
  cp "$tree/src/liblua51.dll.a" "$prefix/lib/"
  cp "$tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$tree/etc/lua.hpp" \
    "$prefix/include/"
  write_pc "$prefix" lua5.1 "Lua 5.1.5, cross-built for Windows (${cross%-})" 5.1.5 lua51 include
  strip_binaries "$prefix"
}

# LuaJIT's makefile cross-builds with HOST_CC for its build tools; on
# Windows it links luajit.exe against lua51.dll.
build_luajit() {
  local prefix=$root/luajit tree=$root/src/luajit
  fetch luajit "$tree"
  make -C "$tree/src" -j "$jobs" HOST_CC="$host_cc" CROSS="$cross" \
    TARGET_SYS=Windows TARGET_SHLDFLAGS=-static-libgcc \
    TARGET_LDFLAGS=-static-libgcc >/dev/null
  local version
  version=$(sed -n 's/^#define LUAJIT_VERSION[ \t]*"LuaJIT \(.*\)"/\1/p' \
    "$tree/src/luajit.h")
  rm -rf "$prefix"
  mkdir -p "$prefix/bin/lua/jit" "$prefix/include/luajit-2.1" "$prefix/lib"
  cp "$tree/src/lua51.dll" "$tree/src/luajit.exe" "$prefix/bin/"
  # Where luajit.exe looks for its own Lua modules, for -b and -j.
  cp "$tree"/src/jit/*.lua "$prefix/bin/lua/jit/"
  cp "$tree/src/libluajit-5.1.dll.a" "$prefix/lib/"
  cp "$tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua.hpp,luajit.h} \
    "$prefix/include/luajit-2.1/"
  write_pc "$prefix" luajit "LuaJIT, cross-built for Windows (${cross%-})" "$version" luajit-5.1 include/luajit-2.1
  strip_binaries "$prefix"
}

# What the zips ship carries no debugging information (LuaJIT's makefile
# builds with it), on either runtime: stripped as CPack strips the hosts.
strip_binaries() {
  "${cross}strip" --strip-all "$1"/bin/*.dll "$1"/bin/*.exe
}

build_runtimes "for Windows (${cross%-})" "$cross" "$host_cc"
