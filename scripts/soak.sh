#!/usr/bin/env bash
# scripts/soak.sh [KILLS]
#
# The crash soak of the operation log: builds the oplog tests in
# build-soak and runs the soak test with KILLS kills (default 1000) of a
# child that records answers, undoes and redoes them; after each kill the
# file is checked (integrity_check, every logged answer wholly there or
# wholly absent, the next open succeeds). Prints the counts; exit status 0
# when every count of a failure is 0. Not part of the test command, which
# runs the same test with a dozen kills.
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-1000}
build=${SOAK_BUILD:-build-soak}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target kestrabel-oplog-tests -- -j"${SOAK_BUILD_JOBS:-8}" >/dev/null
KESTRABEL_SOAK_KILLS=$kills "$build/apps/desktop/core/oplog/kestrabel-oplog-tests" \
  --gtest_filter='CrashSoak.*' --gtest_brief=1
