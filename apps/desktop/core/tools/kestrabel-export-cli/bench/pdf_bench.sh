#!/usr/bin/env bash
# PDF printing speed, run on demand (never a test): the 1,000-candidate
# decision and one whose photographs fill the 16 MiB picture budget, each
# printed by kestrabel-export-cli ("pdf", the whole run) beside
# `chromium --headless --print-to-pdf` of the same HTML (the tool's "html").
# Each line gives seconds, pages and bytes; the printer waits at most 30 s
# for a report to load. With kestrabel-report-layout-bench built
# (cmake --build BUILD_DIR --target kestrabel-report-layout-bench), the same
# HTML is also split into the engine's load, layout and print. Runs under its
# own xvfb-run.
#
#   pdf_bench.sh BUILD_DIR [WORK_DIR] [ANSWERS]
# WORK_DIR may be export_bench.sh's: its 1,000-candidate workspace is reused.
set -euo pipefail
if [ -z "${KESTRABEL_BENCH_DISPLAY:-}" ]; then
  export KESTRABEL_BENCH_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
build=${1:?build folder}
work=${2:-$(mktemp -d /tmp/kestrabel-pdf-bench-XXXXXX)}
answers=${3:-20000}
here=$(cd "$(dirname "$0")" && pwd)
cli=$build/apps/desktop/core/tools/kestrabel-export-cli/kestrabel-export-cli
layout=$build/apps/desktop/app/kestrabel-report-layout-bench
invoke=$build/apps/desktop/core/tools/kestrabel-invoke/kestrabel-invoke
mkdir -p "$work"

row() {  # name seconds pdf: a refusal is shown instead of the figures
  local pages bytes
  if [ ! -s "$3" ]; then
    printf "%-34s %8.2f s   no PDF: %s\n" "$1" "$2" "$(head -c 300 "$work/answer.txt")"
    return
  fi
  pages=$(pdfinfo "$3" 2>/dev/null | awk '/^Pages:/ {print $2}')
  bytes=$(stat -c %s "$3" 2>/dev/null || echo 0)
  printf "%-34s %8.2f s %6s pages %12s bytes\n" "$1" "$2" "${pages:-?}" "$bytes"
}
seconds() {  # command... : wall seconds of one run, its output in answer.txt
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/answer.txt" 2>&1 || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
both() {  # label file-name workspace decision
  local ws=$3 decision=$4 name=$work/$2
  rm -f "$name".pdf "$name".html "$name".chromium.pdf
  echo "{\"decision\":\"$decision\",\"format\":\"pdf\",\"out\":\"$name.pdf\"}" > "$work/req.jsonl"
  row "$1: kestrabel pdf" "$(seconds sh -c "'$cli' export '$ws' < '$work/req.jsonl'")" "$name.pdf"
  echo "{\"decision\":\"$decision\",\"format\":\"html\",\"out\":\"$name.html\"}" > "$work/req.jsonl"
  "$cli" export "$ws" < "$work/req.jsonl" > /dev/null
  row "$1: chromium --print-to-pdf" \
    "$(seconds timeout 900 chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --print-to-pdf="$name.chromium.pdf" "file://$name.html")" \
    "$name.chromium.pdf"
  echo "  html: $(stat -c %s "$name.html") bytes"
  if [ -x "$layout" ]; then
    mkdir -p "$work/layout"
    echo "  engine: $("$layout" "$work/layout" "$name.html" | sed 's/^[^ ]* *//')"
  fi
}

# The 1,000-candidate decision (export_bench.sh's layout).
data=$work/data
ws=$data/workspace.kesta
if [ ! -f "$ws" ]; then
  decision=$(echo '{"command":"create_decision","args":{"name":"Bench"}}' | "$invoke" --data "$data" \
    | sed 's/.*"id":"\([^"]*\)".*/\1/')
  python3 "$here/decision_fixture.py" "$decision" "$answers" > "$work/apply.jsonl"
  "$cli" apply "$ws" < "$work/apply.jsonl" > /dev/null
fi
both "1,000 candidates" thousand "$ws" "$(sqlite3 "$ws" "SELECT id FROM decisions LIMIT 1")"

# Photographs that fill the budget: 24 noise JPEGs of 700 × 900 at quality
# 100 (kept byte for byte, about 0.7 MB each), more than the budget holds.
pdata=$work/photos-data
pws=$pdata/workspace.kesta
if [ ! -f "$pws" ]; then
  mkdir -p "$work/photos"
  for i in $(seq -w 1 24); do
    convert -size 700x900 xc:gray +noise Random -quality 100 "$work/photos/p$i.jpg"
  done
  pd=$(echo '{"command":"create_decision","args":{"name":"Photographs"}}' | "$invoke" --data "$pdata" \
    | sed 's/.*"id":"\([^"]*\)".*/\1/')
  python3 - "$pd" "$work/photos" > "$work/papply.jsonl" <<'PY'
import json, sys
decision, folder = sys.argv[1], sys.argv[2]
created = [{"candidate": f"p{i:02d}", "title": f"Photograph {i}", "attributes": [],
            "media": [{"media": f"m{i}", "path": f"{folder}/p{i:02d}.jpg", "kind": "IMAGE", "role": "PRIMARY",
                       "checksum": None}]} for i in range(1, 25)]
print(json.dumps({"decision": decision, "command": {"op": "import", "created": created, "refreshed": []}}))
PY
  "$cli" apply "$pws" < "$work/papply.jsonl" > /dev/null
fi
both "photographs (16 MiB budget)" photographs "$pws" "$(sqlite3 "$pws" "SELECT id FROM decisions LIMIT 1")"
