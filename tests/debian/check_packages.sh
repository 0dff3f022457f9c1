#!/usr/bin/env bash
# Checks the Debian packages of two builds for one architecture, the hosts
# on Lua 5.1 with the module and the hosts on LuaJIT (the presets debian*),
# by what is in them, for any CPU, running nothing of theirs:
#   check_packages.sh LUA51_BUILD LUAJIT_BUILD
# Each package is for the build's architecture and holds what the build
# installs as that package, with its man pages and changelog compressed, and
# its copyright; every program and library in it is for the CPU of the
# stock interpreters that the build ran against; the module lies in a
# directory on the default C search path of both stock interpreters, as
# they say; and the dependencies name the Debian package of every library
# that a program in them links.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/facts.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The CPU of an ELF file: its class, byte order and machine.
elf_cpu() { LC_ALL=C readelf -h "$1" | sed -nE 's/^ *(Class|Data|Machine): *//p' | paste -sd ','; }

# Runs a program of the build's CPU (a stock interpreter) from this machine.
run_there() {
  local emulator=()
  IFS=';' read -r -a emulator <<<"$(fact "$1" EMULATOR)"
  shift
  env -u LUA_INIT -u LUA_PATH -u LUA_CPATH "${emulator[@]}" "$@"
}

# The files of the build's install of the component, as its package holds
# them: under /usr, man pages and changelogs compressed.
installed_files() {
  rm -rf "$work/staged"
  DESTDIR=$work/staged cmake --install "$1" --prefix /usr --component "$2" >/dev/null
  (cd "$work/staged" && find . ! -type d) | sed -E '\#/share/man/|/share/doc/[^/]+/changelog$#{/\.gz$/!s/$/.gz/}' |
    LC_ALL=C sort
}

# Unpacks the package of the build and checks it as a whole; prints where.
check_package() {
  local build=$1 package=$2 component=$3
  local arch version deb dir
  arch=$(fact "$build" DEBIAN_ARCH)
  version=$(fact "$build" DEBIAN_VERSION)
  deb=$build/${package}_${version}_$arch.deb
  [[ -f $deb ]] || fail "no $deb"
  [[ $(dpkg-deb -f "$deb" Package) == "$package" && $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
    fail "$deb: not $package $version"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] ||
    fail "$deb: for $(dpkg-deb -f "$deb" Architecture), not $arch"
  dir=$work/$package
  rm -rf "$dir"
  dpkg-deb -x "$deb" "$dir"
  diff <(installed_files "$build" "$component") <(cd "$dir" && find . ! -type d | LC_ALL=C sort) ||
    fail "$deb: not what the build installs as $component (< missing, > extra)"
  [[ -f $dir/usr/share/doc/$package/copyright && -f $dir/usr/share/doc/$package/changelog.gz ]] ||
    fail "$deb: no copyright or changelog.gz in /usr/share/doc/$package"
  check_programs "$build" "$deb" "$dir"
  echo "$dir"
}

# The file that lists each file of the packages of the runtimes that the
# build unpacked, by its name: PACKAGE NAME; empty for a build for this
# machine's CPU. Made once for each build.
runtime_owners() {
  local build=$1 stock=$2 runtime_deb
  local owners=$work/owners-$(basename "$build")
  if [[ ! -f $owners ]]; then
    : >"$owners"
    if [[ -n $(fact "$build" CROSS_CPU) ]]; then
      for runtime_deb in "${stock%/usr/bin/lua5.1}.apt/debs"/*.deb; do
        dpkg-deb -c "$runtime_deb" | awk -v package="$(dpkg-deb -f "$runtime_deb" Package)" \
          '{ sub(/ -> .*/, ""); n = split($NF, path, "/"); print package, path[n] }' >>"$owners"
      done
    fi
  fi
  echo "$owners"
}

# Every ELF file in the unpacked package is for the CPU of the build's stock
# lua5.1, and the package depends on the Debian package of each library
# that one of them links, as the runtimes that the build unpacked have it
# (a build for this machine's CPU has none of its own: its packages are
# installed for real instead).
check_programs() {
  local build=$1 deb=$2 dir=$3
  local stock cpu file soname owner
  stock=$(fact "$build" STOCK_LUA51)
  cpu=$(elf_cpu "$stock")
  local owners
  owners=$(runtime_owners "$build" "$stock")
  # The packages that Depends names, alternatives included, a line each.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g')
  while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    [[ $(elf_cpu "$file") == "$cpu" ]] ||
      fail "$deb: ${file#"$dir"} is for $(elf_cpu "$file"), not $cpu"
    [[ -s $owners ]] || continue
    for soname in $(LC_ALL=C readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      owner=$(awk -v name="$soname" '$2 == name { print $1; exit }' "$owners")
      [[ -n $owner ]] || fail "$deb: no package of the runtimes holds $soname"
      grep -qFx "$owner" <<<"$depends" ||
        fail "$deb: ${file#"$dir"} links $soname of $owner, which its Depends leaves out: $(dpkg-deb -f "$deb" Depends)"
    done
  done < <(find "$dir" -type f -print0)
}

lua51_build=$(realpath "$1")
luajit_build=$(realpath "$2")
arch=$(fact "$lua51_build" DEBIAN_ARCH)

for build in "$lua51_build" "$luajit_build"; do
  package=$(fact "$build" DEBIAN_HOSTS_PACKAGE)
  dir=$(check_package "$build" "$package" hosts)
  while IFS=$'\t' read -r kind name _; do
    [[ $kind != host || -x $dir/usr/bin/$name ]] || fail "$package: no /usr/bin/$name"
  done <"$build/luahosts/hosts.tsv"
  tracer=/usr/bin/$(basename "$(fact "$build" TRACER)")
  [[ -x $dir$tracer ]] || fail "$package: no $tracer"
  echo "ok: $package for $arch"
done

package=$(fact "$lua51_build" DEBIAN_MODULE_PACKAGE)
dir=$(check_package "$lua51_build" "$package" module)
module=/usr/lib/$(fact "$lua51_build" DEBIAN_MULTIARCH)/lua/5.1/mylib.so
[[ -f $dir$module ]] || fail "$package: no $module"
for stock in STOCK_LUA51 STOCK_LUAJIT; do
  cpath=$(run_there "$lua51_build" "$(fact "$lua51_build" "$stock")" -e 'io.write(package.cpath)')
  [[ ";$cpath;" == *";${module%mylib.so}?.so;"* ]] ||
    fail "$package: $module is not on the C search path of the stock $stock, $cpath"
done
echo "ok: $package for $arch, in the stock interpreters' search path"
