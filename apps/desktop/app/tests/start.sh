#!/usr/bin/env bash
# Starts kestrabel-desktop under its own virtual display with empty XDG
# folders and checks one start:
#   start.sh PROGRAM SCREENSHOT_DIR first-start      a first start
#   start.sh PROGRAM SCREENSHOT_DIR newer-workspace  a workspace at format 22
# Screenshots of the screen are left in SCREENSHOT_DIR.
set -euo pipefail
if [ -z "${KESTRABEL_START_DISPLAY:-}" ]; then
  export KESTRABEL_START_DISPLAY=1
  # One server for every program the check starts, kept as it is between
  # them (a reset as the last client leaves can lose the next one); its own
  # messages join the error stream.
  exec xvfb-run -a -e /dev/stderr -s "-screen 0 1600x1000x24 -noreset" "$0" "$@"
fi

program=$1 shots=$2 mode=$3
mkdir -p "$shots"
root=$(mktemp -d)
pid=
# Ends the program, then waits (up to half a minute) for its web and network
# processes, which end with it but may still be writing below $root.
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    local children child
    children=$(pgrep -P "$pid" || true)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    for child in $children; do
      for _ in $(seq 1 300); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
    done
  fi
  rm -rf "$root"
}
trap cleanup EXIT
export HOME=$root/home XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state XDG_CONFIG_HOME=$root/config \
  XDG_CACHE_HOME=$root/cache
mkdir -p "$HOME"
data=$XDG_DATA_HOME/com.kestrabel.desktop
. "$(dirname "$0")/checks.sh"

# Whether the screen shows more than an empty window: text drawn on it has
# many shades, a window not yet painted a few.
painted() {
  import -window root "$root/screen.png" && [ "$(convert "$root/screen.png" -format %k info:)" -gt 64 ]
}

case "$mode" in
first-start)
  # The page's console lines join the error stream, which must stay empty.
  KESTRABEL_PAGE_CONSOLE=1 "$program" >"$root/out" 2>"$root/err" &
  pid=$!
  wait_for xdotool search --onlyvisible --name '^Kestrabel$'
  wait_for test -f "$data/instance.json"
  window=$(xdotool search --onlyvisible --name '^Kestrabel$' | head -n 1)
  geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
  check "window size on a 1600x1000 screen" "1600x1000" "$geometry"
  check "window title" "Kestrabel" "$(xdotool getwindowname "$window")"
  check "format" "21" "$(sqlite3 "$data/workspace.kesta" 'PRAGMA user_version')"
  check "default workspace" "ws-default|Kestrabel" "$(sqlite3 "$data/workspace.kesta" 'SELECT id, name FROM workspaces')"
  instance=$(cat "$data/instance.json")
  id=$(printf '%s' "$instance" | sed -n 's/^  "id": "\(.*\)"$/\1/p')
  check "instance.json" "$(printf '{\n  "name": "",\n  "id": "%s"\n}' "$id")" "$instance"
  check "instance.json has no final line break" "}" "$(tail -c 1 "$data/instance.json")"
  if ! printf '%s' "$id" | grep -Eq '^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$'; then
    echo "FAIL: id is not a UUID version 4: $id"
    failures=$((failures + 1))
  fi
  wait_for painted
  cp "$root/screen.png" "$shots/first-start.png"
  check "error stream, the page's console included" "" "$(cat "$root/err")"
  ;;
newer-workspace)
  mkdir -p "$data"
  sqlite3 "$data/workspace.kesta" 'PRAGMA user_version = 22'
  before=$(sha256sum <"$data/workspace.kesta")
  "$program" >"$root/out" 2>"$root/err" &
  pid=$!
  wait_for xdotool search --onlyvisible --name '^Kestrabel cannot open your workspace$'
  dialog=$(xdotool search --onlyvisible --name '^Kestrabel cannot open your workspace$' | head -n 1)
  import -window root "$shots/newer-workspace.png"
  xdotool windowfocus --sync "$dialog"
  xdotool key --clearmodifiers Return
  status=0
  wait "$pid" || status=$?
  pid=
  check "exit code" "1" "$status"
  refusal="this file was saved by a newer version of Kestrabel (format 22; this version reads up to 21). Update Kestrabel to open it."
  check "error stream" "Kestrabel cannot open your workspace: $refusal" "$(cat "$root/err")"
  check "error stream ends with a line end" "1" "$(tail -c 1 "$root/err" | wc -l)"
  check "workspace bytes" "$before" "$(sha256sum <"$data/workspace.kesta")"
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
[ "$failures" -eq 0 ]
