#!/usr/bin/env bash
# Sets up, builds and installs the desktop program under PREFIX (default
# ~/.local): bin/, lib/kestrabel/, share/kestrabel/, share/applications/ and
# share/icons/.
#   install.sh [PREFIX]
set -euo pipefail
prefix=$(realpath -m "${1:-$HOME/.local}")
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cmake --install "${KESTRABEL_BUILD_DIR:-build}" --prefix "$prefix" --strip
# Where the icon theme keeps a cache (as /usr does), the new icon shows only
# once the cache is renewed.
icons=$prefix/share/icons/hicolor
if [ -f "$icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
  gtk-update-icon-cache -q -t -f "$icons" || echo "install: the icon cache in $icons was not renewed" >&2
fi
echo "install: Kestrabel is installed in $prefix (the program is $prefix/bin/kestrabel-desktop)"
