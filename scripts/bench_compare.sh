#!/usr/bin/env bash
# Every benchmark on two commits, interleaved, in one table of medians:
#   scripts/bench_compare.sh BEFORE AFTER [--quick] [--runs N] [--work DIR] ...
# (bench_compare.py --help lists the options).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
exec python3 "$source_dir/bench_compare.py" "$@"
