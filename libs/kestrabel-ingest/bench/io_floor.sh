#!/usr/bin/env bash
# The I/O floor beside the benchmarks: cat and sha256sum over the same files.
set -euo pipefail
root="${KESTRABEL_BENCH_DIR:-${TMPDIR:-/tmp}}/kestrabel-ingest-bench"
for set in documents tree; do
  files=$(find "$root/$set" -type f ! -name done ! -name .done | sort)
  bytes=$(cat $files | wc -c)
  for tool in cat sha256sum; do
    start=$(date +%s.%N)
    $tool $files > /dev/null
    end=$(date +%s.%N)
    echo "$set $tool: $(echo "$bytes / 1048576 / ($end - $start)" | bc -l | xargs printf '%.0f') MiB/s"
  done
done
