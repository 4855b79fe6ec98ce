#!/usr/bin/env bash
# Configures and builds everything into build/ (or $KESTRABEL_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${KESTRABEL_BUILD_DIR:-build}
# The window's page first: the desktop program builds its files in.
if [ -d apps/desktop/window/node_modules ]; then
  (cd apps/desktop/window && npm run --silent build >/dev/null)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${KESTRABEL_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build_dir"
