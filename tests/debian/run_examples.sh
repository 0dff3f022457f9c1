#!/bin/bash
# Runs hosts on examples, each in a fresh working directory, and keeps what
# each wrote and how it ended, to be compared byte for byte with another
# run of the same plan:
#   run_examples.sh OUT SCRIPT_DIR PLAN [LAUNCHER...]
# Each line of PLAN is NAME PROGRAM SCRIPT|- input|- FILE|- (tab-separated):
# FILE goes to SCRIPT_DIR/SCRIPT under the working directory when the host
# reads a script, to standard input when it reads input. The run of line N
# leaves N.out, N.err and N.status in OUT. LAUNCHER, if any, starts each
# program. Plain bash, for it also runs inside a bare Debian root.
set -euo pipefail
out=$1 script_dir=$2 plan=$3
shift 3
mkdir -p "$out"
line=0
while IFS=$'\t' read -r name program script input file; do
  line=$((line + 1))
  work=$(mktemp -d)
  stdin=/dev/null
  if [[ $script != - ]]; then
    mkdir -p "$work/$script_dir"
    cp "$file" "$work/$script_dir$script"
  elif [[ $input != - ]]; then
    stdin=$file
  fi
  status=0
  (cd "$work" && exec "$@" "$program") <"$stdin" >"$out/$line.out" 2>"$out/$line.err" ||
    status=$?
  printf '%s %s\n' "$name" "$status" >"$out/$line.status"
  rm -rf "$work"
done <"$plan"
