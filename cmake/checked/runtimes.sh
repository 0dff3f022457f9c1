#!/usr/bin/env bash
# Builds Lua 5.1.5 and LuaJIT 2.1 for this machine from Debian's source
# packages, the very versions of the installed packages, with the
# libraries' own checks of the C API calls made to them on, into
#   ROOT/lua5.1  and  ROOT/luajit
# each with the shared library under Debian's name and soname, the stock
# interpreter (bin/lua5.1 or bin/luajit, which has the library linked in,
# as Debian's has), the headers and lib/pkgconfig/<runtime>.pc, so that
# CMake finds them through pkg-config in place of Debian's packages.
#
# A failed check ends the program with the check's message on standard
# error: in Lua 5.1 through assert(), in LuaJIT through its own assertion
# handler; both then abort. Lua 5.1 has LUA_USE_APICHECK; LuaJIT has
# LUA_USE_APICHECK for the API and LUA_USE_ASSERT for its internal
# assertions. NDEBUG stays undefined, or assert() would check nothing.
#
# Both keep Debian's paths for modules (PREFIX /usr and the multiarch
# directory), so that their interpreters find what Debian's find.
#
# usage: runtimes.sh ROOT
set -euo pipefail
root=$(realpath -m "$1")
source "$(dirname "${BASH_SOURCE[0]}")/../debian-sources.sh"

multiarch=$(gcc -print-multiarch)

# The pkg-config file of a runtime installed in PREFIX; INSTALL_CMOD stays
# that of Debian's package, where the tests find Debian's C modules.
write_checked_pc() {
  local prefix=$1 name=$2 version=$3 lib=$4 include=$5 modules
  modules=$(PKG_CONFIG_PATH='' pkg-config --variable=INSTALL_CMOD "$name")
  write_pc "$prefix" "$name" "$name $version, with its checks of API calls" \
    "$version" "$lib" "$include" "INSTALL_CMOD=$modules"
}

# Debian's makefile builds the library with libtool, which this machine
# need not have: the objects of its library (its makefile's own list) are
# compiled here as it compiles them, position-independent, for the shared
# library, exporting what Debian's exports (its version script), and for
# the interpreter, which has them linked in. Debian's luaconf.h reads the
# multiarch directory of its C modules from a header that debian/rules
# writes.
build_lua51() {
  local prefix=$root/lua5.1 tree=$root/src/lua5.1
  fetch lua5.1 "$tree"
  printf '#define DEB_HOST_MULTIARCH "%s"\n' "$multiarch" \
    >"$tree/src/lua5.1-deb-multiarch.h"
  local objects
  read -r -a objects <<<"$(make -s -C "$tree/src" -f Makefile -f - objects \
    <<<'objects: ; @echo $(CORE_O) $(LIB_O)')"
  local version_script=-Wl,--version-script,$tree/debian/version-script
  (cd "$tree/src" &&
    printf '%s\n' "${objects[@]%.o}" lua | xargs -P "$jobs" -I{} \
      gcc -O2 -g -Wall -fPIC -DLUA_USE_LINUX -DLUA_USE_APICHECK -c {}.c -o {}.o &&
    gcc -shared -Wl,-soname,liblua5.1.so.0 "$version_script" \
      -o liblua5.1.so.0 "${objects[@]}" -lm -ldl &&
    gcc -Wl,-E "$version_script" -o lua5.1 lua.o "${objects[@]}" \
      -lm -ldl -lreadline)
  rm -rf "$prefix"
  mkdir -p "$prefix/bin" "$prefix/include/lua5.1" "$prefix/lib"
  cp "$tree/src/liblua5.1.so.0" "$prefix/lib/"
  ln -s liblua5.1.so.0 "$prefix/lib/liblua5.1.so"
  cp "$tree/src/lua5.1" "$prefix/bin/"
  cp "$tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua5.1-deb-multiarch.h} \
    "$tree/etc/lua.hpp" "$prefix/include/lua5.1/"
  write_checked_pc "$prefix" lua5.1 5.1.5 lua5.1 include/lua5.1
}

# LuaJIT's makefile as Debian runs it (the amalgamated build, PREFIX /usr);
# its modules for -b and -j are those that Debian installs for its luajit.
build_luajit() {
  local prefix=$root/luajit tree=$root/src/luajit
  fetch luajit "$tree"
  make -C "$tree" -j "$jobs" amalg PREFIX=/usr MULTILIB="lib/$multiarch" \
    XCFLAGS="-DLUA_USE_APICHECK -DLUA_USE_ASSERT" >/dev/null
  local version
  version=$(sed -n 's/^#define LUAJIT_VERSION[ \t]*"LuaJIT \(.*\)"/\1/p' \
    "$tree/src/luajit.h")
  rm -rf "$prefix"
  mkdir -p "$prefix/bin" "$prefix/include/luajit-2.1" "$prefix/lib"
  cp "$tree/src/libluajit.so" "$prefix/lib/libluajit-5.1.so.2"
  ln -s libluajit-5.1.so.2 "$prefix/lib/libluajit-5.1.so"
  cp "$tree/src/libluajit.a" "$prefix/lib/libluajit-5.1.a"
  cp "$tree/src/luajit" "$prefix/bin/"
  cp "$tree"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua.hpp,luajit.h} \
    "$prefix/include/luajit-2.1/"
  write_checked_pc "$prefix" luajit "$version" luajit-5.1 include/luajit-2.1
}

build_runtimes "with its checks of API calls on,"
