#!/usr/bin/env bash
# Installs the Debian packages of two builds, the hosts on Lua 5.1 and on
# LuaJIT (the presets debian* of one CPU), into a clean Debian root, as a
# user would, and proves them there:
#   try_in_root.sh ROOTS LUA51_BUILD LUAJIT_BUILD
# ROOTS keeps a tarball of a clean root of the release that this machine
# runs, for each architecture, made with mmdebstrap when it is missing; each
# run unpacks a fresh copy beside it, and removes it when all went well. In
# that copy: apt-get install ./FILE.deb fetches the dependencies from
# Debian's archive; each host runs on each of its examples as the build
# tree's run does, to the byte; the module loads into both stock
# interpreters and into a host; the LuaJIT hosts replace the Lua 5.1 ones;
# a later version upgrades the packages; the hosts go on working when the
# module is removed; and once all is purged, the root holds the same files
# as before the install. Needs root, for chroot and for mounting /proc.
set -euo pipefail
roots=$(realpath -m "$1")
lua51_build=$(realpath "$2")
luajit_build=$(realpath "$3")
here=$(dirname "$(realpath "${BASH_SOURCE[0]}")")

source "$here/facts.sh"

arch=$(fact "$lua51_build" DEBIAN_ARCH)
[[ -n $arch && $(fact "$luajit_build" DEBIAN_ARCH) == "$arch" ]] ||
  fail "$lua51_build and $luajit_build are not builds of Debian packages for one architecture"
version=$(fact "$lua51_build" DEBIAN_VERSION)
script_dir=$(fact "$lua51_build" SCRIPT_DIR)
source_dir=$(fact "$lua51_build" SOURCE_DIR)
module_package=$(fact "$lua51_build" DEBIAN_MODULE_PACKAGE)
lua51_package=$(fact "$lua51_build" DEBIAN_HOSTS_PACKAGE)
luajit_package=$(fact "$luajit_build" DEBIAN_HOSTS_PACKAGE)
deb_of() { echo "$1/${2}_${version}_$arch.deb"; }

# The root, fresh from its tarball.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
tarball=$roots/$codename-$arch.tar
root=$roots/$codename-$arch
mkdir -p "$roots"
if [[ ! -f $tarball ]]; then
  echo "-- Making a clean $codename root for $arch in $tarball" >&2
  mmdebstrap --quiet --variant=apt --mode=root --format=tar --arch="$arch" "$codename" "$tarball.part"
  mv "$tarball.part" "$tarball"
fi
# A copy that a run left behind may still have /proc mounted in it.
if mountpoint -q "$root/proc"; then
  umount "$root/proc"
fi
rm -rf --one-file-system "$root"
mkdir "$root"
tar --numeric-owner -xpf "$tarball" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Programs find themselves through /proc/self/exe.
mount -t proc proc "$root/proc"
work=$(mktemp -d)
trap 'umount "$root/proc"; rm -rf "$work"' EXIT

# What runs in the root, with an environment of its own.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes "$@"
}
apt_in_root() { in_root apt-get -qq -o Dpkg::Use-Pty=0 "$@" >/dev/null; }

# Everything in the root but what changes by itself: apt's and dpkg's
# records and caches, logs, and the directories of the running system.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o \
    -path ./run -o -path ./tmp -o -path ./var/cache -o -path ./var/log -o \
    -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o \
    -printf '%y %m %u:%g %p\n' | LC_ALL=C sort)
}

# The plan of run_examples.sh for the registered hosts of the build, each
# program in the directory given, or where the build tree has it; the
# examples where the source tree has them, or, with a directory, their
# copies in the root.
plan() {
  awk -F'\t' -v OFS='\t' -v bin="$2" -v examples="$source_dir/examples/" '
    $1 == "host" { path[$2] = $3; script[$2] = $4; input[$2] = $5 }
    $1 == "example" {
      file = $3
      program = path[$2]
      if (bin != "") {
        program = bin "/" $2
        if (file != "-") file = "/tmp/luahosts/examples/" substr(file, length(examples) + 1)
      }
      print $2, program, script[$2], input[$2], file
    }' "$1/luahosts/hosts.tsv"
}

check=$root/tmp/luahosts
mkdir -p "$check"
cp -r "$source_dir/examples" "$here/run_examples.sh" "$check/"

# Runs the plan in the root, with LAUNCHER if any, into /tmp/luahosts/OUT.
run_in_root() {
  local plan=$1 out=$2
  shift 2
  rm -rf "${check:?}/$out"
  in_root /bin/bash /tmp/luahosts/run_examples.sh "/tmp/luahosts/$out" "$script_dir" \
    "/tmp/luahosts/$plan" "$@"
}

# Copies a file of the build tree to /tmp/luahosts/build in the root, where
# it lies in the build tree.
copy_from_build() {
  local build=$1 file=$2
  mkdir -p "$check/build/$(dirname "${file#"$build/"}")"
  cp "$file" "$check/build/${file#"$build/"}"
}

# Copies the build tree's hosts there.
copy_build_tree() {
  local build=$1 program
  rm -rf "${check:?}/build"
  while IFS=$'\t' read -r kind _ program _; do
    [[ $kind != host ]] || copy_from_build "$build" "$program"
  done <"$build/luahosts/hosts.tsv"
}

# Runs each host of the build on its examples, installed in the root and
# from the build tree, and compares the runs. The build tree's hosts load
# the module from the build. With "in-root", they run in the root instead,
# copied to /tmp/luahosts/build, and find what is installed there, as the
# installed ones do: for runs whose outcome would hang on what this machine
# has installed.
compare_examples() {
  local build=$1 step=$2 where=${3:-}
  local expected=$work/$step
  plan "$build" /usr/bin >"$check/installed.plan"
  if [[ $where == in-root ]]; then
    copy_build_tree "$build"
    plan "$build" /tmp/luahosts/build/bin >"$check/build.plan"
    run_in_root build.plan expected
    expected=$check/expected
  else
    local emulator=()
    IFS=';' read -r -a emulator <<<"$(fact "$build" EMULATOR)"
    plan "$build" "" >"$work/plan"
    env -u LUA_INIT -u LUA_PATH LUA_CPATH="$(dirname "$(fact "$build" MODULE_FILE)")/?.so" \
      "$here/run_examples.sh" "$expected" "$script_dir" "$work/plan" "${emulator[@]}"
  fi
  run_in_root installed.plan out
  diff -r "$expected" "$check/out" ||
    fail "$step: the installed hosts did not run as the build tree's did"
  echo "ok: $step: every host ran on its examples as the build tree's did"
}

# The outputs of the Lua lines in a stock interpreter of the root, or in
# linerun (which reads them as its input).
stock_lua() { in_root "$1" -e "$2"; }
linerun_lua() { printf '%s\n' "$1" | in_root linerun; }

# mylib.sin in each stock interpreter and in a host, against math.sin of
# the same interpreter.
check_module_loads() {
  local expected actual interpreter
  for interpreter in lua5.1 luajit; do
    expected=$(stock_lua "$interpreter" 'print(math.sin(0.5), math.sin(-2))')
    actual=$(stock_lua "$interpreter" 'require "mylib" print(mylib.sin(0.5), mylib.sin(-2))')
    [[ $actual == "$expected" ]] ||
      fail "require \"mylib\" in $interpreter gave \"$actual\", not \"$expected\""
  done
  expected=$(stock_lua "$1" 'print(math.sin(0.5), math.sin(-2))')
  actual=$(linerun_lua $'require "mylib"\nprint(mylib.sin(0.5), mylib.sin(-2))' 2>&1)
  [[ $actual == "$expected" ]] ||
    fail "require \"mylib\" in linerun on $1 gave \"$actual\", not \"$expected\""
  echo "ok: require \"mylib\" in lua5.1, luajit and linerun on $1"
}

# The installed tracer on the installed sizeprobe's first example: what the
# host does is what it does untraced, and the trace is the one that the
# build tree's tracer, run in the root on the same host, writes.
check_tracer() {
  local build=$1 tracer=/usr/bin/luahosts-trace
  plan "$build" /usr/bin | awk -F'\t' '$1 == "sizeprobe"' | head -n 1 >"$check/traced.plan"
  [[ -s $check/traced.plan ]] || fail "the build has no example of sizeprobe"
  run_in_root traced.plan untraced
  run_in_root traced.plan traced "$tracer" -o /tmp/luahosts/installed.trace
  diff -r "$check/untraced" "$check/traced" ||
    fail "sizeprobe did not run under $tracer as it did without it"
  [[ -s $check/installed.trace ]] || fail "$tracer wrote no trace"
  rm -rf "${check:?}/build"
  copy_from_build "$build" "$(fact "$build" AUDITOR)"
  local build_tracer
  build_tracer=$(fact "$build" TRACER)
  copy_from_build "$build" "$build_tracer"
  build_tracer=/tmp/luahosts/build/${build_tracer#"$build/"}
  run_in_root traced.plan traced-by-build "$build_tracer" -o /tmp/luahosts/build.trace
  diff "$check/build.trace" "$check/installed.trace" ||
    fail "$tracer traced sizeprobe otherwise than the build tree's tracer"
  echo "ok: $tracer traced sizeprobe as the build tree's tracer did, and changed nothing"
}

# That dpkg has every package in its place and apt sees nothing broken.
check_consistent() {
  local audit
  audit=$(in_root dpkg --audit)
  [[ -z $audit ]] || fail "$1: dpkg --audit: $audit"
  in_root apt-get -qq check || fail "$1: apt-get check failed"
}

installed_version() {
  in_root dpkg-query -W -f '${db:Status-Abbrev}${Version}' "$1" 2>/dev/null || true
}

apt_in_root update
before=$(snapshot)

echo "== $arch: $lua51_package and $module_package from their files"
cp "$(deb_of "$lua51_build" "$lua51_package")" "$(deb_of "$lua51_build" "$module_package")" \
  "$(deb_of "$luajit_build" "$luajit_package")" "$check/"
apt_in_root install "/tmp/luahosts/${lua51_package}_${version}_$arch.deb" \
  "/tmp/luahosts/${module_package}_${version}_$arch.deb"
check_consistent "installed"
compare_examples "$lua51_build" "$lua51_package"
apt_in_root install lua5.1 luajit
check_module_loads lua5.1
check_tracer "$lua51_build"

echo "== $arch: $luajit_package in place of $lua51_package"
apt_in_root install "/tmp/luahosts/${luajit_package}_${version}_$arch.deb"
[[ $(installed_version "$lua51_package") != ii* ]] ||
  fail "$lua51_package is still installed beside $luajit_package"
check_consistent "replaced"
compare_examples "$luajit_build" "$luajit_package"
check_module_loads luajit
check_tracer "$luajit_build"

echo "== $arch: an upgrade to a later version"
later=$version+1
for package in "$luajit_package" "$module_package"; do
  rm -rf "$work/unpacked"
  dpkg-deb -R "$check/${package}_${version}_$arch.deb" "$work/unpacked"
  sed -i "s/^Version: .*/Version: $later/" "$work/unpacked/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$work/unpacked" "$check/${package}_${later}_$arch.deb" >/dev/null
done
apt_in_root install "/tmp/luahosts/${luajit_package}_${later}_$arch.deb" \
  "/tmp/luahosts/${module_package}_${later}_$arch.deb"
for package in "$luajit_package" "$module_package"; do
  [[ $(installed_version "$package") == "ii $later" ]] ||
    fail "$package is at \"$(installed_version "$package")\" after the upgrade, not $later"
done
check_consistent "upgraded"
compare_examples "$luajit_build" "upgraded"
check_module_loads luajit

echo "== $arch: $module_package removed, $luajit_package kept"
apt_in_root remove "$module_package"
check_consistent "module removed"
# Without the module, require fails as it fails for the build tree's hosts
# in the root, which has no module either: this machine may have one.
compare_examples "$luajit_build" "module-removed" in-root

echo "== $arch: all purged"
apt_in_root purge "$luajit_package" lua5.1 luajit
apt_in_root autoremove --purge
check_consistent "purged"
after=$(snapshot)
diff <(echo "$before") <(echo "$after") ||
  fail "the root differs from what it was before the install (< lost, > left behind)"
echo "ok: $arch: the root holds the same files as before the install"
umount "$root/proc"
trap 'rm -rf "$work"' EXIT
rm -rf --one-file-system "$root"
