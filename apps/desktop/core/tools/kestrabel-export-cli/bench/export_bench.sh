#!/usr/bin/env bash
# Export speed and memory, run on demand (never a test): a decision of
# 1,000 candidates and 20,000 answers in each text format beside
# `sqlite3 -csv` reading its rows, and a 1 GB originals archive beside
# `zip -r -0 -q`, `zip -r -q` and `cat` on the same files. Each line gives
# the median seconds of RUNS runs (3 by default), MB/s of output and the
# largest peak memory from GNU time -v. "text" as the third argument leaves
# the originals out.
#
#   export_bench.sh BUILD_DIR [WORK_DIR] [text]
set -euo pipefail
build=${1:?build folder}
work=${2:-$(mktemp -d /tmp/kestrabel-export-bench-XXXXXX)}
only=${3:-}
runs=${RUNS:-3}
cli=$build/apps/desktop/core/tools/kestrabel-export-cli/kestrabel-export-cli
invoke=$build/apps/desktop/core/tools/kestrabel-invoke/kestrabel-invoke
mkdir -p "$work"
data=$work/data
ws=$data/workspace.kesta

measure() {  # name output-file command...
  local name=$1 out=$2; shift 2
  local secs mem bytes all="" i
  mem=0
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v -o "$work/time.txt" "$@" > "$work/stdout.txt"
    all+="$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$work/time.txt") "
    mem=$(awk -F': ' -v m="$mem" '/Maximum resident set size/ {print ($2 > m ? $2 : m)}' "$work/time.txt")
  done
  secs=$(echo "$all" | tr ' ' '\n' | grep . | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
  bytes=$(stat -c %s "$out" 2>/dev/null || echo 0)
  awk -v n="$name" -v s="$secs" -v m="$mem" -v b="$bytes" \
    'BEGIN { printf "%-28s %8.2f s %9.1f MB/s %8.1f MB peak %10.1f MB out\n", n, s, (s > 0 ? b / 1e6 / s : 0), m / 1024, b / 1e6 }'
}

if [ ! -f "$ws" ]; then
  decision=$(echo '{"command":"create_decision","args":{"name":"Bench"}}' | "$invoke" --data "$data" \
    | sed 's/.*"id":"\([^"]*\)".*/\1/')
  python3 "$(dirname "$0")/decision_fixture.py" "$decision" > "$work/apply.jsonl"
  "$cli" apply "$ws" < "$work/apply.jsonl" > /dev/null
fi
decision=$(sqlite3 "$ws" "SELECT id FROM decisions LIMIT 1")

echo "decision: 1,000 candidates, 20,000 answers"
for format in markdown csv html history; do
  echo "{\"decision\":\"$decision\",\"format\":\"$format\",\"out\":\"$work/out.$format\"}" > "$work/req.jsonl"
  measure "$format" "$work/out.$format" sh -c "'$cli' export '$ws' < '$work/req.jsonl'"
done
measure "sqlite3 -csv (rows)" "$work/stdout.txt" sqlite3 -csv "$ws" \
  "SELECT * FROM candidates; SELECT * FROM attribute_values; SELECT * FROM preference_events; SELECT * FROM command_log"

[ "$only" = text ] && exit 0

# 1 GB of originals: 100 files of 10 MB under one candidate each.
files=$work/files
if [ ! -d "$files" ]; then
  mkdir -p "$files"
  for i in $(seq -w 1 100); do head -c 10000000 /dev/urandom > "$files/f$i.bin"; done
  odata=$work/odata
  od=$(echo '{"command":"create_decision","args":{"name":"Originals"}}' | "$invoke" --data "$odata" \
    | sed 's/.*"id":"\([^"]*\)".*/\1/')
  python3 - "$od" "$files" > "$work/oapply.jsonl" <<'PY'
import json, sys
decision, folder = sys.argv[1], sys.argv[2]
created = [{"candidate": f"o{i:03d}", "title": f"File {i}", "attributes": [],
            "media": [{"media": f"m{i}", "path": f"{folder}/f{i:03d}.bin", "kind": "OTHER", "role": "PRIMARY",
                       "checksum": None}]} for i in range(1, 101)]
print(json.dumps({"decision": decision, "command": {"op": "import", "created": created, "refreshed": []}}))
for i in range(1, 100):
    print(json.dumps({"decision": decision, "command": {"op": "record_preference", "event": f"e{i}",
                      "left": f"o{i:03d}", "right": f"o{i+1:03d}",
                      "outcome": {"kind": "preferred", "candidate": f"o{i:03d}"}, "source": "USER", "blind": False}}))
PY
  "$cli" apply "$odata/workspace.kesta" < "$work/oapply.jsonl" > /dev/null
fi
ows=$work/odata/workspace.kesta
od=$(sqlite3 "$ows" "SELECT id FROM decisions LIMIT 1")
echo "originals: 100 files, 1 GB"
echo "{\"decision\":\"$od\",\"format\":\"originals\",\"out\":\"$work/o.zip\"}" > "$work/oreq.jsonl"
rm -f "$work/o.zip" "$work/z0.zip" "$work/z.zip"
measure "originals archive" "$work/o.zip" sh -c "'$cli' export '$ows' --local-data '$work' < '$work/oreq.jsonl'"
measure "zip -r -0 -q" "$work/z0.zip" zip -r -0 -q "$work/z0.zip" "$files"
measure "zip -r -q" "$work/z.zip" zip -r -q "$work/z.zip" "$files"
measure "cat" "$work/cat.bin" sh -c "cat '$files'/* > '$work/cat.bin'"
