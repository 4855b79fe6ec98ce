#!/usr/bin/env bash
# Sets up, builds and starts the desktop program on its default workspace.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "start: no display; run it on a desktop, or under xvfb-run" >&2
fi
exec "${KESTRABEL_BUILD_DIR:-build}/apps/desktop/app/kestrabel-desktop"
