#!/usr/bin/env bash
# Workbook reading beside the usual command-line converters, in one run: a
# 100,000 x 10 sheet made by LibreOffice as xlsx and ods, and 65,000 x 10
# (the old format's row limit) as xls, each read by kestrabel-ingest-cli,
# converted to CSV by gnumeric's ssconvert and by LibreOffice. Prints cells
# per second (best of RUNS runs) and peak memory. Run on demand, never by
# the tests. Inputs are kept in ${KESTRABEL_BENCH_DIR:-${TMPDIR:-/tmp}}/kestrabel-sheets-bench.
#
#   sheets_bench.sh [RUNS]    RUNS timed runs per command (default 3)
#   KESTRABEL_BENCH_BUILD     the Release build folder (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/../../.."
repo=$(pwd)
. scripts/apt_install.sh
runs=${1:-3}
build=${KESTRABEL_BENCH_BUILD:-build-bench}

# ssconvert comes with gnumeric, installed for this run when missing.
need=()
command -v ssconvert >/dev/null 2>&1 || need+=(gnumeric)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  apt_install "${need[@]}"
fi
command -v soffice >/dev/null 2>&1 || { echo "sheets_bench: LibreOffice (soffice) is needed" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kestrabel-ingest-cli >/dev/null
cli=$repo/$build/libs/kestrabel-ingest/tools/kestrabel-ingest-cli

data="${KESTRABEL_BENCH_DIR:-${TMPDIR:-/tmp}}/kestrabel-sheets-bench"
mkdir -p "$data"
office="soffice -env:UserInstallation=file://$data/profile --headless"

# Rows of ten columns: words, decimals, integers and dates, from a seed.
if [ ! -f "$data/.done" ]; then
  python3 - "$data" <<'PY'
import random, sys
r = random.Random(7)
words = "harbour hotel river garden window market station village letter morning evening summer".split()
for name, rows in (("large", 100000), ("old", 65000)):
    with open(f"{sys.argv[1]}/{name}.csv", "w") as f:
        for i in range(rows):
            f.write(",".join([" ".join(r.choice(words) for _ in range(3)), f"{r.uniform(0, 1000):.2f}",
                              str(r.randint(0, 10**6)), f"2024-{r.randint(1, 12):02d}-{r.randint(1, 28):02d}",
                              r.choice(words), f"{r.random():.6f}", str(i), r.choice(words).upper(),
                              f"{r.uniform(-50, 50):.1f}", "TRUE" if r.random() < .5 else "FALSE"]) + "\n")
PY
  (cd "$data" && $office --infilter='CSV:44,34,76,1,,1033,false,true,true' --convert-to xlsx large.csv >/dev/null 2>&1 &&
     $office --infilter='CSV:44,34,76,1,,1033,false,true,true' --convert-to ods large.csv >/dev/null 2>&1 &&
     $office --infilter='CSV:44,34,76,1,,1033,false,true,true' --convert-to xls old.csv >/dev/null 2>&1)
  touch "$data/.done"
fi

# Best seconds of RUNS runs and the peak KiB of one command.
measure() {  # label cells command
  local label=$1 cells=$2 command=$3 best="" kib=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$data/time.txt" -f '%e %M' bash -c "$command" >/dev/null 2>&1
    read -r seconds peak < "$data/time.txt"
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $seconds < $best else 1)"; then best=$seconds; fi
    [ "$peak" -gt "$kib" ] && kib=$peak
  done
  python3 -c "import sys; s=max(float(sys.argv[3]), 0.01); print(f'{sys.argv[1]:<28}{float(sys.argv[3]):>8.2f} s{int(sys.argv[2])/s:>14,.0f} cells/s{int(sys.argv[4])/1024:>10.1f} MiB')" \
    "$label" "$cells" "$best" "$kib"
}

printf '%-28s%10s%22s%14s\n' "reader" "time" "throughput" "peak"
for f in large.xlsx large.ods old.xls; do
  [ "${f%%.*}" = old ] && cells=650000 || cells=1000000
  measure "kestrabel $f" "$cells" "'$cli' read '$data/$f'"
  measure "ssconvert $f" "$cells" "ssconvert '$data/$f' '$data/out.csv'"
  measure "LibreOffice $f" "$cells" "$office --convert-to csv --outdir '$data/csv' '$data/$f'"
done
