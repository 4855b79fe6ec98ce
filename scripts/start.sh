#!/usr/bin/env bash
# Sets up, builds and starts the program on its default workspace. Until the
# desktop program exists, this runs the kernel tool on the bundled sample
# decision instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${KESTRABEL_BUILD_DIR:-build}
"$build_dir/tools/kestrabel-kernel-cli/kestrabel-kernel-cli" < samples/decision.json
echo
