#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Builds the libFuzzer targets (every fuzz/*.cpp of the libraries, of the
# desktop core, of its shell and of kestrabel-mcp) with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs each, or only the
# named ones, for SECONDS (default 60). A TARGET is a target's name ("docx")
# or library and name ("ingest:docx").
#
# Each run has a memory limit (FUZZ_MEMORY_MB, default 2048) on its resident
# size and on any single allocation; going over it fails the run, as a crash,
# a sanitizer report or an input that runs longer than 30 s does. The corpus
# of each target is kept between runs in $FUZZ_BUILD/corpus/<name>, its seeds
# are read from <library>/fuzz/seeds/<name>; what a run finds is left as
# crash-*, oom-*, leak-* or timeout-* in $FUZZ_BUILD/findings/<name>.
#
#   FUZZ_BUILD   the build folder (default build-fuzz)
#   FUZZ_JOBS    how many targets run side by side (default 1)
#
# Not part of the test command: the test command builds every target the same
# way and replays its seeds once (ctest -L fuzz-seeds in $FUZZ_BUILD). Exit
# status 0 when nothing was found; a table of executions and coverage per
# target ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/apt_install.sh
root=$PWD
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
memory=${FUZZ_MEMORY_MB:-2048}
# Undefined behaviour ends a run like a crash does.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

# clang and its fuzzing runtime, from Debian, when they are missing.
if ! command -v clang++ >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  apt_install clang libclang-rt-14-dev
fi

# Every target as library-folder:name, found from the sources.
all=()
for source in libs/*/fuzz/*.cpp apps/desktop/core/fuzz/*.cpp apps/desktop/core/shell/fuzz/*.cpp apps/mcp/fuzz/*.cpp; do
  [ -e "$source" ] || continue
  all+=("$(dirname "$(dirname "$source")"):$(basename "$source" .cpp)")
done
chosen=()
if [ $# -eq 0 ]; then
  chosen=("${all[@]}")
else
  for wanted in "$@"; do
    found=""
    for t in "${all[@]}"; do
      folder=${t%%:*} name=${t#*:} library=$(basename "$folder")
      if [ "$wanted" = "$name" ] || [ "$wanted" = "${library#kestrabel-}:$name" ]; then found=$t; fi
    done
    if [ -z "$found" ]; then
      echo "fuzz: no target $wanted; the targets are:" >&2
      for t in "${all[@]}"; do echo "  $(basename "${t%%:*}" | sed 's/^kestrabel-//'):${t#*:}" >&2; done
      exit 2
    fi
    chosen+=("$found")
  done
fi

# The executable of a target: <build>/<folder>/<library>-fuzz-<name>, where
# the library of apps/desktop/core is kestrabel-core, of its shell
# kestrabel-shell and of apps/mcp kestrabel-bridge.
executable() {
  local folder=${1%%:*} name=${1#*:} library
  library=$(basename "$folder")
  [ "$folder" = apps/desktop/core ] && library=kestrabel-core
  [ "$folder" = apps/desktop/core/shell ] && library=kestrabel-shell
  [ "$folder" = apps/mcp ] && library=kestrabel-bridge
  echo "$build/$folder/$library-fuzz-$name"
}

# KESTRABEL_FUZZ=ON puts the sanitizers and the coverage feedback on every
# source (cmake/kestrabel.cmake); the test command configures the same way.
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKESTRABEL_FUZZ=ON -DKESTRABEL_WERROR=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
names=()
for t in "${chosen[@]}"; do names+=("$(basename "$(executable "$t")")"); done
cmake --build "$build" --target "${names[@]}" -- -j"${FUZZ_BUILD_JOBS:-8}"

# One run: its log in <build>/logs/<name>.log, its status in <name>.status.
run_one() {
  local t=$1 folder=${1%%:*} name=${1#*:} program
  program=$root/$(executable "$t")
  mkdir -p "$build/corpus/$name" "$build/findings/$name" "$build/logs"
  local seeds=()
  [ -d "$folder/fuzz/seeds/$name" ] && seeds=("$root/$folder/fuzz/seeds/$name")
  local status=0
  (cd "$build/findings/$name" && "$program" -max_total_time="$seconds" -rss_limit_mb="$memory" \
    -malloc_limit_mb="$memory" -timeout=30 -max_len=65536 -print_final_stats=1 \
    "$root/$build/corpus/$name" "${seeds[@]}") >"$build/logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$name.status"
}

echo "fuzz: ${#chosen[@]} targets for ${seconds}s each, $jobs at a time, ${memory} MB each"
running=0
for t in "${chosen[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-22s %12s %8s %8s %s\n' target executions cov ft result
for t in "${chosen[@]}"; do
  name=${t#*:}
  log=$build/logs/$name.log
  status=$(cat "$build/logs/$name.status" 2>/dev/null || echo 1)
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  result=ok
  if [ "$status" -ne 0 ]; then
    failed=1
    result="FAILED (status $status; see $log and $build/findings/$name)"
  fi
  printf '%-22s %12s %8s %8s %s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $failed
