#!/usr/bin/env bash
# Fuzzes the real hosts with AFL++: every registered host that reads input
# gets each input as its script or on standard input. They all run at the
# same time for SECONDS (default 60), in scratch directories under
# BUILD_DIR/campaign, since the inputs are Lua scripts that may write files.
#   fuzz/campaign.sh BUILD_DIR [SECONDS]
#   fuzz/campaign.sh --list BUILD_DIR     prints the hosts it would fuzz
# BUILD_DIR is a build of the fuzz preset: the hosts compiled by
# afl-clang-fast++ with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Fails when a host crashed, a sanitizer reported an error or a host was
# ended by a signal, and when a host hung on an input that its twin in the
# stock interpreter, running the same Lua code the same way, gets through:
# a script that loops forever is no fault of the host. The inputs that
# failed are kept in BUILD_DIR/campaign/findings.
set -euo pipefail

list_only=0
if [[ ${1:-} == --list ]]; then
  list_only=1
  shift
fi
fuzz_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-60}
root=$build/campaign
findings=$root/findings

# The registry of hosts, as the build wrote it: the hosts that read input,
# their programs, the script each reads (none for standard input) and its
# twin.
declare -A PROGRAM SCRIPT TWIN
HOSTS=()
while IFS=$'\t' read -r kind name path script input twin; do
  case $kind in
  SCRIPT_DIR) workspace=${name%/} ;;
  MODULE_FILE) module=$name ;;
  RUNTIME) runtime=$name ;;
  STOCK_LUA) stock_lua=$name ;;
  host)
    [[ $script != - || $input != - ]] || continue
    HOSTS+=("$name")
    PROGRAM[$name]=$path
    SCRIPT[$name]=${script#-}
    TWIN[$name]=$twin
    ;;
  esac
done <"$build/luahosts/hosts.tsv"
if ((list_only)); then
  printf '%s\n' "${HOSTS[@]}"
  exit 0
fi

# An exec slower than this counts as a hang for afl-fuzz; hangs are then
# run again with the longer limits below, the twin first.
EXEC_TIMEOUT_MS=1000
TWIN_SECONDS=5
HOST_SECONDS=10
# Campaigns at least this long also run the deterministic stages.
DETERMINISTIC_SECONDS=600

# Run as root on a machine nobody tuned for fuzzing: no CPU binding, no
# check of the CPU governor or of where core dumps go.
export AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_NO_UI=1 \
  AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_BENCH_UNTIL_CRASH=1
# Sanitizer reports must end the host by a signal, which is how afl-fuzz
# knows a crash from the hosts' own exit status 1. A single allocation above
# 256 MiB comes back as no memory, which Lua reports as an error, as it
# would on a machine short of memory; filling gigabytes under the sanitizer
# would only make a slow input look like a hang.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=256
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0
unset LUA_INIT LUA_PATH LUA_CPATH

# The inputs may load the sinemod module of the same build.
export LUA_CPATH=$(dirname "$module")/?.so

# Runs COMMAND on INPUT the way HOST gets its input, in a fresh directory,
# for at most LIMIT seconds. Leaves what it wrote in $run/stdout and
# $run/stderr and returns its exit status: 124 when it was stopped at the
# limit.
run_on() {
  local host=$1 input=$2 limit=$3
  shift 3
  run=$(mktemp -d "$root/run-XXXXXX")
  mkdir -p "$run/work/$workspace"
  local stdin=$input
  if [[ -n ${SCRIPT[$host]} ]]; then
    cp "$input" "$run/work/$workspace/${SCRIPT[$host]}"
    stdin=/dev/null
  fi
  # The shell's own note of a death by a signal would only add noise.
  (cd "$run/work" && timeout -k 1 "$limit" "$@" <"$stdin" \
    >"$run/stdout" 2>"$run/stderr") 2>/dev/null
}

run_host() {
  run_on "$1" "$2" "$3" "${PROGRAM[$1]}"
}

# The same Lua code in the host's twin, in the stock interpreter, which
# cannot load the module built with the sanitizers.
run_twin() {
  local script=()
  [[ -z ${SCRIPT[$1]} ]] || script=("$workspace/${SCRIPT[$1]}")
  LUA_CPATH= run_on "$1" "$2" "$3" "$stock_lua" "${TWIN[$1]}" "${script[@]}"
}

keep_finding() {
  local host=$1 input=$2 what=$3
  mkdir -p "$findings/$host"
  cp "$input" "$findings/$host/"
  echo "fuzz: $host: $what: $findings/$host/$(basename "$input")"
}

fuzz_host() {
  local host=$1 dir=$root/$1
  mkdir -p "$dir/seeds" "$dir/work/$workspace"
  cp "$fuzz_dir/seeds/$host"/* "$dir/seeds/"
  local file=() kind=input
  [[ -z ${SCRIPT[$host]} ]] || file=(-f "$workspace/${SCRIPT[$host]}") kind=script
  "$fuzz_dir/make_seeds.sh" "$kind" "$runtime" "$fuzz_dir/seeds/$host" "$dir/seeds"
  # The deterministic stages flip, add to and replace every byte of every
  # input in turn, which finds the one value that matters but takes longer
  # than a short campaign has; a short one spends its time on random changes.
  local deterministic=()
  ((seconds < DETERMINISTIC_SECONDS)) || deterministic=(-D)
  (cd "$dir/work" && afl-fuzz "${deterministic[@]}" -V "$seconds" \
    -t "$EXEC_TIMEOUT_MS" -x "$fuzz_dir/lua.dict" -i "$dir/seeds" \
    -o "$dir/out" "${file[@]}" -- "${PROGRAM[$host]}") >"$dir/afl.log" 2>&1
}

# Whether the run in $run, which ended with status $1, crashed: ended by a
# signal, or with a sanitizer's report.
crashed() {
  (($1 >= 128)) || grep -q -e 'Sanitizer' -e 'runtime error:' "$run/stderr"
}

# Where the host's crash in $run happened, by the first frame of its
# sanitizer report that is not the sanitizer's own: "library" when that
# lies in the Lua library's file, "host" when elsewhere, "unknown" when the
# report shows no frame (a jump to a wild address, say).
crash_site() {
  awk '/^ *#[0-9]+ / && !/interceptor|sanitizer|compiler-rt/ {
         site = /liblua/ ? "library" : "host"; exit }
       END { print site ? site : "unknown" }' "$run/stderr"
}

# Whether the input is a precompiled chunk for LuaJIT, which does not check
# the chunks it loads: a damaged one makes it read and write wild memory,
# which the sanitizers catch in the host and nothing in its twin.
unchecked_chunk() {
  [[ $runtime == luajit ]] && cmp -s -n 3 "$1" <(printf '\033LJ')
}

# How often a crash is run again. Where a damaged chunk makes LuaJIT read
# wild memory, whether and how it crashes depends on where things lie in
# memory, which changes from run to run.
TRIES=3

# Every crash is a finding of the host's, unless the host, run again,
# crashes inside the Lua library, or where its report cannot tell, or not
# at all, and either its twin, running the same Lua code in the stock
# interpreter, is ended by a signal too or the input is a chunk that LuaJIT
# loads unchecked: then the fault lies in the library, and it is reported
# apart.
triage_crashes() {
  local host=$1 crash status=0 library=0
  for crash in "$root/$host/out/default/crashes"/id:*; do
    [[ -e $crash ]] || continue
    local try result host_run="" site=none twin_crashed=0
    for ((try = 0; try < TRIES; try++)); do
      result=0
      ASAN_OPTIONS=${ASAN_OPTIONS/symbolize=0/symbolize=1} \
        UBSAN_OPTIONS=${UBSAN_OPTIONS/symbolize=0/symbolize=1} \
        run_host "$host" "$crash" "$HOST_SECONDS" || result=$?
      crashed "$result" || continue
      host_run=$run
      site=$(crash_site)
      break
    done
    for ((try = 0; try < TRIES && !twin_crashed; try++)); do
      result=0
      run_twin "$host" "$crash" "$TWIN_SECONDS" || result=$?
      # Ended by a signal, and not by the timeout's last resort.
      ((result <= 128 || result == 128 + 9)) || twin_crashed=1
    done
    local in_the_library=0
    if [[ $site != host ]]; then
      ((!twin_crashed)) || in_the_library=1
      ! unchecked_chunk "$crash" || in_the_library=1
    fi
    if ((in_the_library)); then
      library=$((library + 1))
      mkdir -p "$findings/$host/library"
      cp "$crash" "$findings/$host/library/"
      continue
    fi
    status=1
    keep_finding "$host" "$crash" crash
    if [[ -n $host_run ]]; then
      head -n 30 "$host_run/stderr"
    else
      echo "fuzz: $host: it did not crash again in $TRIES runs"
    fi
  done
  ((library == 0)) || echo "fuzz: $host: $library crashes inside the Lua library" \
    "(the twin in $stock_lua crashes too, or the input is a damaged LuaJIT" \
    "chunk): $findings/$host/library"
  return $status
}

# A hang is a finding only when the twin gets through the same Lua code in
# time and the host still does not, given longer; one on a chunk that LuaJIT
# loads unchecked is the library's, as a crash there is.
triage_hangs() {
  local host=$1 hang status=0 loops=0 slow=0
  for hang in "$root/$host/out/default/hangs"/id:*; do
    [[ -e $hang ]] || continue
    local twin=0
    run_twin "$host" "$hang" "$TWIN_SECONDS" || twin=$?
    if ((twin == 124)) || unchecked_chunk "$hang"; then
      loops=$((loops + 1))
      continue
    fi
    local result=0
    run_host "$host" "$hang" "$HOST_SECONDS" || result=$?
    if ((result == 124)); then
      status=1
      keep_finding "$host" "$hang" "hang (its twin ends in time)"
    else
      slow=$((slow + 1))
    fi
  done
  ((loops == 0)) || echo "fuzz: $host: $loops slow inputs loop in its twin too," \
    "or are damaged LuaJIT chunks"
  ((slow == 0)) || echo "fuzz: $host: $slow slow inputs end in time when run again"
  return $status
}

stat_of() { sed -n "s/^$2 *: //p" "$root/$1/out/default/fuzzer_stats"; }

rm -rf "$root"
mkdir -p "$root"
echo "fuzz: ${HOSTS[*]} on $runtime for $seconds s, in $root"
declare -A pids
for host in "${HOSTS[@]}"; do
  fuzz_host "$host" &
  pids[$host]=$!
done

failed=0
for host in "${HOSTS[@]}"; do
  if ! wait "${pids[$host]}" || [[ ! -f $root/$host/out/default/fuzzer_stats ]]; then
    echo "fuzz: afl-fuzz could not fuzz $host:" >&2
    tail -n 20 "$root/$host/afl.log" >&2
    failed=1
    continue
  fi
  echo "fuzz: $host: $(stat_of "$host" execs_done) runs," \
    "$(stat_of "$host" corpus_count) inputs in the corpus," \
    "$(stat_of "$host" saved_crashes) crashes, $(stat_of "$host" saved_hangs) hangs"
  triage_crashes "$host" || failed=1
  triage_hangs "$host" || failed=1
done
rm -rf "$root"/run-*

if ((failed)); then
  echo "fuzz: FAILED" >&2
  exit 1
fi
echo "fuzz: no crash, no sanitizer report, no hang of a host on $runtime"
