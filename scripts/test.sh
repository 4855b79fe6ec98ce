#!/usr/bin/env bash
# Sets up, builds and runs every test: the C++ tests through ctest, then the
# window page's unit tests and its browser tests against the real core.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
bash scripts/setup.sh
bash scripts/build.sh
build_dir=$(cd "${KESTRABEL_BUILD_DIR:-build}" && pwd)
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
cd "$repo/apps/desktop/window"
npm test
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/run.mjs
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/media.browser.mjs
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/ab.browser.mjs
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/import.browser.mjs
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/connect.browser.mjs
KESTRABEL_BUILD_DIR="$build_dir" node tests/browser/corpus.browser.mjs
node tests/browser/cards-layers.browser.mjs "$build_dir"
KESTRABEL_BUILD_DIR="$build_dir" xvfb-run -a node tests/browser/rank.browser.mjs
