#!/usr/bin/env bash
# scripts/loaded_ctest.sh [RUNS]
#
# The whole ctest suite RUNS times (default 5) at -j $(nproc) while a second
# build of the project runs beside it: without ccache, started again from an
# empty folder each time it ends, so that the machine stays busy throughout.
# A test that waits a fixed time instead of for its event fails here. The
# suite runs in build/ (or $KESTRABEL_BUILD_DIR), which must be built; the
# load builds in a folder of /dev/shm (or in $LOAD_BUILD_DIR/load), removed
# at the end. Prints one line per run and the tests that failed in it; exit status
# 0 when every run passed. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build_dir=$(cd "${KESTRABEL_BUILD_DIR:-build}" && pwd)
if [ -n "${LOAD_BUILD_DIR:-}" ]; then
  load_dir=$LOAD_BUILD_DIR made_load_dir=
else
  load_dir=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d) made_load_dir=1
fi
logs=$(mktemp -d)
jobs=$(nproc)

# The load in a session of its own, so that stopping it stops its compilers.
CCACHE_DISABLE=1 setsid bash -c '
  while :; do
    rm -rf "$1/load"
    cmake -S "$0" -B "$1/load" -G Ninja >/dev/null 2>&1
    cmake --build "$1/load" -j "$2" >/dev/null 2>&1
    echo "the load build ended at $(date +%T)" >>"$1/builds.log"
  done' "$(pwd)" "$load_dir" "$jobs" &
loader=$!
stop_load() {
  kill -- -"$loader" 2>/dev/null || true
  wait "$loader" 2>/dev/null || true
  rm -rf "$load_dir/load" "$load_dir/builds.log"
  [ -z "$made_load_dir" ] || rmdir "$load_dir"
}
trap stop_load EXIT

# Begin once the load is compiling (a bound of minutes only stops a hang).
for _ in $(seq 600); do
  [ -f "$load_dir/load/build.ninja" ] && break
  sleep 0.5
done

failed_runs=0
for run in $(seq "$runs"); do
  before=$(cut -d' ' -f1 /proc/loadavg)
  started=$(date +%T)
  status=0
  ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure >"$logs/run$run.log" 2>&1 || status=$?
  summary=$(grep -E 'tests passed|No tests were found' "$logs/run$run.log" | tail -n 1)
  echo "run $run, $started to $(date +%T), load average $before to $(cut -d' ' -f1 /proc/loadavg): $summary"
  if [ "$status" -ne 0 ]; then
    failed_runs=$((failed_runs + 1))
    sed -n '/The following tests FAILED/,$p' "$logs/run$run.log" | grep -E '^\s+[0-9]+ - ' || true
  fi
done
[ -f "$load_dir/builds.log" ] && cat "$load_dir/builds.log"
echo "logs in $logs"
[ "$failed_runs" -eq 0 ]
