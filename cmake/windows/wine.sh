#!/usr/bin/env bash
# Runs a Windows program under Wine, in the Wine prefix PREFIX, which is
# made on first use for 64-bit programs (ARCH win64) or for 32-bit ones
# alone (win32):
#   wine.sh ARCH PREFIX PROGRAM [ARGUMENT...]
# The exit status is the program's. The build runs its Windows test
# programs through this (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
WINEARCH=$1
WINEPREFIX=$(realpath -m "$2")
export WINEARCH WINEPREFIX
shift 2
export WINEDEBUG=-all
# No crash debugger, which would write a report onto standard output, and
# no Mono or Gecko, which a new prefix would offer to download.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
wine_dir=/usr/lib/wine
# The loader of the prefix's kind.
wine=$wine_dir/wine64
[[ $WINEARCH == win64 ]] || wine=$wine_dir/wine
mkdir -p "$WINEPREFIX"

# The processes that Wine starts beside the first program of a session (its
# server and services) inherit that program's standard streams, and whoever
# waits for the end of those streams would wait for them too. So the session
# is started here first, with the streams on /dev/null: the server stays
# for 30 seconds after its last program.
{
  flock 9
  # (Nor may they keep the lock.)
  if "$wine_dir/wineserver" -p30 9>&-; then
    "$wine" wineboot 9>&-
  fi
} 9>"$WINEPREFIX/.session-lock" </dev/null >/dev/null 2>&1

# Now and then (about 2 runs in 14,000) a program under Wine ends with
# status 1 having written nothing at all, for no known cause: such a run is
# run once more, and said so. So what the program writes is kept until it
# ends.
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  status=0
  "$wine" "$@" >"$out" 2>"$err" || status=$?
  if ((status != 1 || attempt == 2)) || [[ -s $out || -s $err ]]; then
    break
  fi
  echo "wine.sh: $1 ended with status 1 and wrote nothing: once more" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
