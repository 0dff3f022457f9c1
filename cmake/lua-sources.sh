#!/usr/bin/env bash
# Unpacks Debian's source package of Lua 5.1, the very version of the
# installed package, with Debian's patches applied, into ROOT/src/lua5.1,
# unless it is there already from the same recipe: its stamp holds the
# checksum of this script, of debian-sources.sh and the version of the
# installed package. The tests run the programs of its test/ directory.
#
# usage: lua-sources.sh ROOT
set -euo pipefail
root=$(realpath -m "$1")
source "$(dirname "${BASH_SOURCE[0]}")/debian-sources.sh"

tree=$root/src/lua5.1
stamp=$root/unpacked
recipe=$( (cat "$0" "$(dirname "${BASH_SOURCE[0]}")/debian-sources.sh" &&
  installed_version lua5.1) | sha256sum)
recipe=${recipe%% *}
[[ -f $stamp && $(<"$stamp") == "$recipe" ]] && exit 0
echo "-- Unpacking Debian's sources of Lua 5.1" >&2
fetch lua5.1 "$tree"
echo "$recipe" >"$stamp"
