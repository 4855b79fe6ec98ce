#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests through ctest, then the
# window page's unit tests and its browser tests against the real core. Ends
# with how many tests were skipped (under CI=true a test that would skip for
# a missing tool fails instead).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
bash scripts/setup.sh
bash scripts/build.sh
build_dir=$(cd "${KESTRABEL_BUILD_DIR:-build}" && pwd)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" | tee "$log"
# The libFuzzer targets built as scripts/fuzz.sh builds them (clang, the
# sanitizers), only they and what they link, each run once over its seeds: a
# target that no longer builds or a seed that trips a sanitizer fails here.
# Without clang (scripts/setup.sh installs it) they are skipped, and under CI
# that is a failure.
fuzz_dir=${FUZZ_BUILD:-build-fuzz}
if command -v clang++ >/dev/null 2>&1 &&
  dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKESTRABEL_FUZZ=ON -DKESTRABEL_WERROR=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$fuzz_dir" --target kestrabel-fuzz-targets
  ctest --test-dir "$fuzz_dir" -L fuzz-seeds --output-on-failure -j "$(nproc)"
elif [ "${CI:-}" = true ]; then
  echo "test.sh: clang++ or libclang-rt-14-dev is missing, so the fuzz targets cannot be built (scripts/setup.sh installs them)" >&2
  exit 1
else
  echo "SKIP fuzz targets: clang++ or libclang-rt-14-dev is missing (scripts/setup.sh installs them)" | tee -a "$log"
fi
cd "$repo/apps/desktop/window"
npm test
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/run.mjs | tee -a "$log"
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/media.browser.mjs | tee -a "$log"
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/ab.browser.mjs | tee -a "$log"
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/import.browser.mjs | tee -a "$log"
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/connect.browser.mjs | tee -a "$log"
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/corpus.browser.mjs | tee -a "$log"
node tests/browser/cards-layers.browser.mjs "$build_dir" | tee -a "$log"
KESTRABEL_BUILD_DIR="$build_dir" xvfb-run -a node tests/browser/rank.browser.mjs | tee -a "$log"

skipped_ctest=$(grep -c '(Skipped)$' "$log" || true)
skipped_other=$(grep -c '^SKIP ' "$log" || true)
if [ "$skipped_ctest" -eq 0 ] && [ "$skipped_other" -eq 0 ]; then
  echo "test.sh: every test ran; none was skipped"
else
  echo "test.sh: skipped ${skipped_ctest} ctest tests and ${skipped_other} browser or fuzz tests or suites (their SKIP lines above say why)"
fi
