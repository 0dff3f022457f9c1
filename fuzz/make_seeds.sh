#!/usr/bin/env bash
# Writes the seeds that are binary or long into OUT_DIR: for a host that
# reads a script, variants of the committed seeds in SEEDS_DIR, among them
# chunks precompiled by RUNTIME (lua5.1 or luajit); for one that reads
# standard input, lines that are very long, empty, hold zero bytes or end in
# carriage returns.
#   fuzz/make_seeds.sh script|input RUNTIME SEEDS_DIR OUT_DIR
set -euo pipefail
kind=$1 runtime=$2 seeds=$3 out=$4

# Precompiles the script $1 into $2, with debug information, and into $3
# without.
precompile() {
  case $runtime in
  lua5.1)
    luac5.1 -o "$2" "$1"
    luac5.1 -s -o "$3" "$1"
    ;;
  luajit)
    luajit -b -g "$1" "$2"
    luajit -b -s "$1" "$3"
    ;;
  esac
}

# An assignment to s whose line is exactly $1 characters long, newline not
# counted.
assignment() { printf 's = "%s"\n' "$(printf '%*s' $(($1 - 6)) '' | tr ' ' x)"; }

if [[ $kind == input ]]; then
  for length in 255 256 10000; do
    { assignment "$length"; echo 'print(#s)'; } >"$out/line-$length.txt"
  done
  printf '\n\n\nprint(1)\n\n' >"$out/empty-lines.txt"
  printf "print('a')\0print('b')\n\0\nerror('x\0y')\nprint('c')\n" >"$out/zero-bytes.txt"
  printf "x = 1\r\nprint(x)\r\n\r\nprint('\r')\n\r" >"$out/carriage-returns.txt"
  printf 'print("no newline at the end")' >"$out/no-final-newline.txt"
  exit 0
fi

for script in "$seeds"/*.lua; do
  name=$(basename "$script" .lua)
  precompile "$script" "$out/$name.luac" "$out/$name-stripped.luac"
  sed 's/$/\r/' "$script" >"$out/$name-crlf.lua"
done
{ printf -- '-- %s\n' "$(printf '%*s' 5000 '' | tr ' ' -)"; cat "$seeds/basic.lua"; } \
  >"$out/long-comment.lua"
{ cat "$seeds/basic.lua"; printf 'z = "a\0b"\n'; } >"$out/zero-byte.lua"
