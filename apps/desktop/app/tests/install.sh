#!/usr/bin/env bash
# Installs the build into a temporary prefix (with a space in its name) and
# checks the installed program, started from another folder:
#   install.sh BUILD_DIR WINDOW_TESTS SCREENSHOT_DIR
# - the files and where each program finds its libraries;
# - the desktop entry, valid, and starting the program;
# - a first start on empty XDG folders (start.sh first-start);
# - the web process handed the installed GStreamer element;
# - the window tests' media, recognition and model-setup cases, run again
#   from the installed bin/, where every folder resolves as it does for the
#   installed program.
# Screenshots are left in SCREENSHOT_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KESTRABEL_START_DISPLAY:-}" ]; then
  export KESTRABEL_START_DISPLAY=1
  # One server for every program the check starts, kept as it is between
  # them (a reset as the last client leaves can lose the next one); its own
  # messages join the error stream.
  exec xvfb-run -a -e /dev/stderr -s "-screen 0 1600x1000x24 -noreset" "$0" "$@"
fi

build=$1 window_tests=$2 shots=$3
# Nothing from outside points the programs at the build tree.
unset GST_PLUGIN_PATH KESTRABEL_MODELS LD_LIBRARY_PATH
for tool in "${CMAKE:-cmake}" readelf ldd strip xdotool import gio desktop-file-validate pgrep; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is missing; scripts/setup.sh installs it"
    exit 1
  fi
done
mkdir -p "$shots"
root=$(mktemp -d)
pid=
# Ends the program started through the desktop entry, then waits (up to half
# a minute each) for it and its web and network processes, which may still
# be writing below $root.
stop_program() {
  local process children
  children=$(pgrep -P "$pid" || true)
  kill "$pid"
  for process in "$pid" $children; do
    for _ in $(seq 1 300); do kill -0 "$process" 2>/dev/null || break; sleep 0.1; done
  done
  pid=
}
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then stop_program; fi
  rm -rf "$root"
}
trap cleanup EXIT
prefix="$root/Kestrabel prefix"
elsewhere=$root/elsewhere
mkdir -p "$elsewhere"
. "$here/checks.sh"

if ! "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" --strip >"$root/install.log" 2>&1; then
  cat "$root/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

expected="bin/kestrabel-desktop
bin/kestrabel-mcp
lib/kestrabel/gstreamer/libgstkestrabelasset.so
lib/kestrabel/libonnxruntime.so.1
share/applications/com.kestrabel.desktop.desktop
share/icons/hicolor/128x128/apps/com.kestrabel.desktop.png
share/icons/hicolor/256x256/apps/com.kestrabel.desktop.png
share/icons/hicolor/48x48/apps/com.kestrabel.desktop.png
share/icons/hicolor/scalable/apps/com.kestrabel.desktop.svg
share/kestrabel/models/pp-ocrv5_mobile_det.onnx
share/kestrabel/models/pp-ocrv5_mobile_rec.onnx
share/kestrabel/models/ppocrv5_dict.txt"
check "installed files" "$expected" "$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"

runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'; }
check "kestrabel-desktop's library path" '$ORIGIN/../lib/kestrabel' "$(runpath "$prefix/bin/kestrabel-desktop")"
check "kestrabel-mcp's library path" "" "$(runpath "$prefix/bin/kestrabel-mcp")"
for program in bin/kestrabel-desktop bin/kestrabel-mcp lib/kestrabel/gstreamer/libgstkestrabelasset.so; do
  check "libraries of $program that are not found" "" \
    "$(ldd "$prefix/$program" | grep 'not found' || true)"
done
ort=$(ldd "$prefix/bin/kestrabel-desktop" | sed -n 's/^\s*libonnxruntime\.so\.1 => \(.*\) (0x[0-9a-f]*)$/\1/p')
check "ONNX Runtime's library" "$prefix/lib/kestrabel/libonnxruntime.so.1" "$(realpath "$ort")"

entry=$prefix/share/applications/com.kestrabel.desktop.desktop
check "desktop entry's validation" "" "$(desktop-file-validate "$entry" 2>&1)"
check "desktop entry's Exec" "Exec=\"$prefix/bin/kestrabel-desktop\"" "$(grep '^Exec=' "$entry")"

# A first start, from another folder.
(cd "$elsewhere" && "$here/start.sh" "$prefix/bin/kestrabel-desktop" "$shots/installed" first-start) ||
  failures=$((failures + 1))

# A start through the desktop entry, on empty XDG folders of its own.
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state XDG_CONFIG_HOME=$root/config \
  XDG_CACHE_HOME=$root/cache
mkdir -p "$HOME"
(cd "$elsewhere" && gio launch "$entry")
wait_for xdotool search --onlyvisible --name '^Kestrabel$'
window=$(xdotool search --onlyvisible --name '^Kestrabel$' | head -n 1)
pid=$(xdotool getwindowpid "$window")
check "program started by the desktop entry" "$prefix/bin/kestrabel-desktop" "$(readlink "/proc/$pid/exe")"
web_process() {
  local child
  for child in $(pgrep -P "$pid"); do
    if [ "$(cat "/proc/$child/comm")" = "WebKitWebProces" ]; then
      echo "$child"
      return 0
    fi
  done
  return 1
}
wait_for web_process
plugins=$(tr '\0' '\n' <"/proc/$(web_process)/environ" | sed -n 's/^GST_PLUGIN_PATH=//p')
check "the web process's GStreamer elements" "$prefix/lib/kestrabel/gstreamer" "$plugins"
stop_program

# The window tests from the installed bin/, without their debugging data.
strip --strip-debug -o "$prefix/bin/kestrabel-desktop-tests" "$window_tests"
(cd "$elsewhere" && "$prefix/bin/kestrabel-desktop-tests" \
  --gtest_filter='Window.MediaPlaysThroughTheAssetChannel:Installation.*') || failures=$((failures + 1))
cp "$prefix/bin/screenshots/window-media.png" "$shots/installed-window-media.png" 2>/dev/null || true

[ "$failures" -eq 0 ]
