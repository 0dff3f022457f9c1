#!/usr/bin/env bash
# Unpacks Debian's own binary packages of another architecture, the Lua
# runtimes with their stock interpreters and the C and C++ libraries that
# they and the build's programs need, into one directory that stands for
# that machine's root file system:
#   runtimes.sh ARCH ROOT PACKAGE...
# ARCH is Debian's name for the architecture (i386, arm64, s390x). A root
# already unpacked with the same packages is kept.
#
# apt reads a package list of the build's own under ROOT.apt, never the
# machine's configuration; its signed index vouches for the packages'
# checksums. Nothing is installed: dpkg-deb only unpacks.
#
# The root's DEBIAN/symbols and DEBIAN/shlibs gather those of the unpacked
# packages, which is where dpkg-shlibdeps, finding a library under a
# directory with DEBIAN/ in it, reads which package a library comes from:
# a Debian package built against the root gets its dependencies from them.
set -euo pipefail
arch=$1
root=$(realpath -m "$2")
shift 2
packages=("$@")

stamp=$root/.unpacked
# What was unpacked, and how: a change of this script unpacks them again.
wanted="$arch ${packages[*]} $(sha256sum <"${BASH_SOURCE[0]}")"
if [[ -f $stamp && $(<"$stamp") == "$wanted" ]]; then
  exit 0
fi
echo "-- Unpacking Debian's $arch packages into $root" >&2

apt_dir=$root.apt
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/dev/null" -o "Debug::NoLocking=1"
  -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch")
((EUID != 0)) || apt_options+=(-o "APT::Sandbox::User=root")

# The binary index of the Debian release that this machine runs.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
rm -rf "$apt_dir" "$root"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
  "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$root"
: >"$apt_dir/sources.list"
cat >"$apt_dir/sources.list.d/debian.sources" <<SOURCES
Types: deb
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Architectures: $arch
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Architectures: $arch
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt-get "${apt_options[@]}" -qq update
(cd "$apt_dir/debs" && apt-get "${apt_options[@]}" -qq download "${packages[@]}")
mkdir "$root/DEBIAN"
for deb in "$apt_dir"/debs/*.deb; do
  dpkg-deb -x "$deb" "$root"
  for control in symbols shlibs; do
    dpkg-deb --info "$deb" "$control" >>"$root/DEBIAN/$control" 2>/dev/null || true
  done
done
echo "$wanted" >"$stamp"
