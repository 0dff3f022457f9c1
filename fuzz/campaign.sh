#!/usr/bin/env bash
# Fuzzes the real hosts with AFL++: every registered host that reads input
# gets each input as its script or on standard input. They all run at the
# same time for SECONDS (default 60), in scratch directories under
# BUILD_DIR/campaign, since the inputs are Lua scripts that may write files.
#   fuzz/campaign.sh BUILD_DIR [SECONDS]
#   fuzz/campaign.sh --list BUILD_DIR     prints the hosts it would fuzz
# BUILD_DIR is a build of the fuzz preset: the hosts compiled by
# afl-clang-fast++ with AddressSanitizer and UndefinedBehaviorSanitizer.
# Then it runs the seeds and the inputs that the fuzzer kept once more
# each, plainly and under the build's luahosts-trace, which must change
# nothing that the host does.
#
# Fails when a host crashed, a sanitizer reported an error or a host was
# ended by a signal, and when a host hung on an input that its twin in the
# stock interpreter, running the same Lua code the same way, gets through:
# a script that loops forever is no fault of the host; and when the tracer
# changed what a host wrote, its exit status or the files it left. The
# inputs that failed are kept in BUILD_DIR/campaign/findings.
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
  TRACER) tracer=$name ;;
  AUDITOR) auditor=$name ;;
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
LUA_CPATH="$(dirname "$module")/?.so"
export LUA_CPATH

# Runs COMMAND on INPUT the way HOST gets its input, in a fresh directory,
# for at most LIMIT seconds. Leaves what it wrote in $run/stdout and
# $run/stderr and returns its exit status: 124 when it was stopped at the
# limit.
run_on() {
  run_in "$(mktemp -d "$root/run-XXXXXX")" "$@"
}

# The same in the directory DIR, where it starts from an empty work
# directory: run_in DIR HOST INPUT LIMIT COMMAND...
run_in() {
  local host=$2 input=$3 limit=$4
  run=$1
  shift 4
  rm -rf "$run/work"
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
  LUA_CPATH="" run_on "$1" "$2" "$3" "$stock_lua" "${TWIN[$1]}" "${script[@]}"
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

# The traced runs. Each input is run plainly and under the tracer, each run
# for at most COMPARE_RUN_SECONDS, in the same directory, which starts
# empty but for the input. The comparison takes at most COMPARE_INPUTS
# inputs of each host, the seeds first, and no new one after
# COMPARE_SECONDS, or a tenth of a campaign longer than that.
COMPARE_RUN_SECONDS=5
COMPARE_INPUTS=500
COMPARE_SECONDS=60
# No file that a run writes grows beyond this, the trace among them: the
# trace of a loop that calls the module would fill the disk first.
FILE_LIMIT_KB=65536
# How a run ends when a file of its grows beyond that: by SIGXFSZ.
FILE_LIMIT_STATUS=$((128 + 25))

# The auditor is loaded in a namespace of the dynamic linker's own, out of
# reach of the runtimes of AFL++ and of the sanitizers in the program: with
# their instrumentation it cannot be loaded at all, and the program runs
# untraced, warned on standard error. The build compiles the tracer
# without them (LUAHOSTS_UNINSTRUMENTED_OPTIONS, in the fuzz presets).
auditor_loads() {
  local undefined
  undefined=$(nm -u "$auditor") &&
    ! grep -q -e __afl -e __sanitizer -e __asan -e __ubsan <<<"$undefined"
}

# The files left in the directory $1: the type, mode and name of each, and
# the checksum of each regular file.
files_in() {
  (cd "$1" && find . -mindepth 1 -printf '%y %m %p\n' | LC_ALL=C sort &&
    find . -type f -exec md5sum {} + | LC_ALL=C sort -k 2)
}

# Runs HOST on INPUT, "plain" or "traced", in the host's directory of
# comparison, and keeps in the directory OUT what the run did: its exit
# status, standard output and error, the list of the files it left
# (files) and those files (work/); for a traced run, the trace too. The
# sanitizers write to files of their own, sanitizer.PID: their reports and
# warnings name the process, which differs from run to run, and are not
# the host's output (a report changes the status all the same).
outcome() {
  local host=$1 input=$2 how=$3 out=$4 dir=$root/$1/compare
  local command=("${PROGRAM[$host]}") status=0
  [[ $how == plain ]] || command=("$tracer" -o "$dir/trace" "${command[@]}")
  rm -rf "$dir/trace" "$dir"/sanitizer.* "$out"
  (ulimit -f "$FILE_LIMIT_KB" &&
    ASAN_OPTIONS=$ASAN_OPTIONS:log_path=$dir/sanitizer \
      UBSAN_OPTIONS=$UBSAN_OPTIONS:log_path=$dir/sanitizer \
      run_in "$dir" "$host" "$input" "$COMPARE_RUN_SECONDS" "${command[@]}") ||
    status=$?
  mkdir -p "$out"
  echo "$status" >"$out/status"
  # As the input may have removed them, being Lua.
  touch "$dir/stdout" "$dir/stderr"
  mkdir -p "$dir/work"
  mv "$dir/stdout" "$dir/stderr" "$dir/work" "$out/"
  local kept
  for kept in "$dir/trace" "$dir"/sanitizer.*; do
    [[ ! -e $kept ]] || mv "$kept" "$out/"
  done
  files_in "$out/work" >"$out/files"
}

# The parts of the outcomes in the directories $1 and $2 that differ.
OUTCOME_PARTS=(status stdout stderr files)
differing_parts() {
  local part
  for part in "${OUTCOME_PARTS[@]}"; do
    cmp -s "$1/$part" "$2/$part" || echo "$part"
  done
}

# Stopped at the time limit, by the timeout or by its last resort.
timed_out() { (($1 == 124 || $1 == 128 + 9)); }

# Ended where its trace, in the outcome $1, grew beyond the limit on files.
trace_too_long() {
  (($(<"$1/status") == FILE_LIMIT_STATUS)) && [[ -f $1/trace ]] &&
    (($(stat -c %s "$1/trace") >= FILE_LIMIT_KB * 1024))
}

# The inputs of HOST to compare, a line each: the seeds, then what the
# fuzzer kept (its queue, which starts with copies of the seeds), each
# content once.
inputs_to_compare() {
  local dir=$root/$1 sum input
  local -A seen
  for input in "$dir/seeds"/* "$dir/out/default/queue"/id:*; do
    [[ -f $input ]] || continue
    read -r sum _ < <(md5sum <"$input")
    [[ -z ${seen[$sum]:-} ]] || continue
    seen[$sum]=1
    printf '%s\n' "$input"
  done | head -n "$COMPARE_INPUTS"
}

# How many differences of a host are shown; the others are only counted.
DIFFERENCES_SHOWN=3

# Keeps the input that the tracer changed the outcome of, with both
# outcomes; shows how they differ when SHOW is 1.
keep_difference() {
  local host=$1 input=$2 show=$3 dir=$root/$1/compare part
  local kept parts
  kept=$findings/$host/traced/$(basename "$input")
  mkdir -p "$kept"
  cp "$input" "$kept/input"
  mv "$dir/plain" "$dir/traced" "$kept/"
  ((show)) || return 0
  mapfile -t parts < <(differing_parts "$kept/plain" "$kept/traced")
  echo "fuzz: $host: traced, the run differs in: ${parts[*]}: $kept"
  for part in "${parts[@]}"; do
    diff -a -u --label "plain/$part" --label "traced/$part" \
      "$kept/plain/$part" "$kept/traced/$part" | head -n 12 | cat -v || true
  done
}

# Runs each input of HOST plainly and traced until the time DEADLINE (in
# the shell's SECONDS), and fails when the tracer changed what the host
# did. Not a finding: an input whose run is not the same when run plainly
# twice (it shows an address or the time, say), one that hit the time
# limit plainly, and one whose trace grew beyond the limit on files. One
# that hit it only when traced is kept apart.
compare_host() {
  local host=$1 deadline=$2 dir=$root/$1/compare input
  local same=0 differences=0 unsteady=0 slow=0 long=0 late=0 traced_slow=0
  while read -r input; do
    if ((SECONDS >= deadline)); then
      late=$((late + 1))
      continue
    fi
    outcome "$host" "$input" plain "$dir/plain"
    outcome "$host" "$input" traced "$dir/traced"
    if timed_out "$(<"$dir/plain/status")"; then
      slow=$((slow + 1))
    elif timed_out "$(<"$dir/traced/status")"; then
      traced_slow=$((traced_slow + 1))
      mkdir -p "$findings/$host/traced-slow"
      cp "$input" "$findings/$host/traced-slow/"
    elif trace_too_long "$dir/traced"; then
      long=$((long + 1))
    elif [[ -z $(differing_parts "$dir/plain" "$dir/traced") ]]; then
      same=$((same + 1))
    else
      outcome "$host" "$input" plain "$dir/plain-again"
      if [[ -n $(differing_parts "$dir/plain" "$dir/plain-again") ]]; then
        unsteady=$((unsteady + 1))
      else
        differences=$((differences + 1))
        keep_difference "$host" "$input" $((differences <= DIFFERENCES_SHOWN))
      fi
    fi
  done < <(inputs_to_compare "$host")
  echo "fuzz: $host: traced, $same inputs ran the same as plainly"
  ((differences <= DIFFERENCES_SHOWN)) || echo "fuzz: $host:" \
    "$((differences - DIFFERENCES_SHOWN)) more inputs that the tracer changed" \
    "the run of: $findings/$host/traced"
  ((unsteady == 0)) || echo "fuzz: $host: $unsteady inputs run differently" \
    "from one plain run to the next, not compared"
  ((slow == 0)) || echo "fuzz: $host: $slow inputs ran past" \
    "$COMPARE_RUN_SECONDS s plainly, not compared"
  ((long == 0)) || echo "fuzz: $host: $long inputs have a trace longer than" \
    "$((FILE_LIMIT_KB / 1024)) MiB, not compared"
  ((traced_slow == 0)) || echo "fuzz: $host: $traced_slow inputs ran past" \
    "$COMPARE_RUN_SECONDS s only when traced: $findings/$host/traced-slow"
  ((late == 0)) || echo "fuzz: $host: $late inputs left out, out of time"
  rm -rf "$dir"
  ((differences == 0))
}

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

# Every host's traced runs at the same time, as they were fuzzed, each
# host's report shown when all are done.
if ! auditor_loads; then
  echo "fuzz: the tracer's auditor $auditor needs the runtime of AFL++" \
    "or of a sanitizer, and cannot be loaded beside the hosts: see" \
    "\"The tracer of the fuzz build\" in $fuzz_dir/README.md" >&2
  failed=1
else
  compare_seconds=$((seconds / 10 > COMPARE_SECONDS ? seconds / 10 : COMPARE_SECONDS))
  echo "fuzz: each input once more, plainly and traced, taking inputs" \
    "for $compare_seconds s"
  deadline=$((SECONDS + compare_seconds))
  for host in "${HOSTS[@]}"; do
    compare_host "$host" "$deadline" >"$root/$host/compare.log" 2>&1 &
    pids[$host]=$!
  done
  for host in "${HOSTS[@]}"; do
    wait "${pids[$host]}" || failed=1
    cat "$root/$host/compare.log"
  done
fi
rm -rf "$root"/run-*

if ((failed)); then
  echo "fuzz: FAILED" >&2
  exit 1
fi
echo "fuzz: no crash, no sanitizer report, no hang of a host, no difference" \
  "that the tracer made, on $runtime"
