#!/usr/bin/env bash
# scripts/tsan.sh [GTEST_FILTER]
#
# Builds the C++ test executables under ThreadSanitizer and runs each, with
# GTEST_FILTER when given. Exit status 0 when every test passes and no race
# is reported; each executable's output is left in $TSAN_BUILD/tsan-logs.
#
#   TSAN_BUILD   the build folder (default build-tsan)
#   TSAN_JOBS    build parallelism (default the number of processors)
#
# Not part of the test command. Boost's headers use fences that the sanitizer
# does not model, hence -Wno-tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD:-build-tsan}
jobs=${TSAN_JOBS:-$(nproc)}
filter=${1:-*}
flags="-fsanitize=thread -Wno-tsan -Wno-mismatched-new-delete"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
targets=(kestrabel-foundation-tests kestrabel-kernel-tests kestrabel-store-tests kestrabel-network-tests
  kestrabel-oplog-tests kestrabel-core-tests)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
mkdir -p "$build/tsan-logs"
status=0
for target in "${targets[@]}"; do
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  log="$build/tsan-logs/$target.log"
  if TSAN_OPTIONS="halt_on_error=0 report_signal_unsafe=0 exitcode=66" "$binary" --gtest_filter="$filter" >"$log" 2>&1 &&
    ! grep -q "WARNING: ThreadSanitizer" "$log"; then
    echo "$target: $(grep -E '^\[  PASSED  \]' "$log" | tail -n 1)"
  else
    echo "$target: FAILED or raced, see $log"
    status=1
  fi
done
exit $status
