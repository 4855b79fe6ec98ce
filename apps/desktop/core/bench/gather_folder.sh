#!/usr/bin/env bash
# gather_folder.sh [FILES] [MIB]: add_local_folder (through kestrabel-invoke)
# over a generated folder of FILES files (default 100,000) holding MIB MiB
# (default 2048), a tenth of the files sharing their size with another,
# beside `find -printf '%s %p\n' | sort -n` and `xargs -P $(nproc)
# sha256sum` of the files whose sizes repeat. One run; prints the times.
set -euo pipefail
files=${1:-100000}
mib=${2:-2048}
build=${KESTRABEL_BUILD_DIR:-build}
invoke=$build/apps/desktop/core/tools/kestrabel-invoke/kestrabel-invoke
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/folder" "$files" "$mib" <<'PY'
import math, os, random, sys
root, files, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
# Log-normal sizes (sigma 1.4) whose mean makes MIB in all; small files
# collide in size by themselves, large ones rarely do.
median = mib * 1048576 / files / math.exp(1.4 ** 2 / 2)
sizes = [max(1, int(random.lognormvariate(math.log(median), 1.4))) for _ in range(files)]
for i in range(0, files // 10, 2):  # and a tenth shares its size on purpose
    sizes[i + 1] = sizes[i]
block = os.urandom(max(sizes) + 97)
for i, size in enumerate(sizes):
    folder = os.path.join(root, f"d{i // 1000:03d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:06d}.bin"), "wb") as out:
        out.write(block[i % 97 : i % 97 + size])
PY
du -sh "$work/folder" | cut -f1 | sed 's/^/folder: /'
printf '%s\n' '{"command":"name_this_instance","args":{"name":"Bench"}}' \
  "{\"command\":\"add_local_folder\",\"args\":{\"decision\":\"d\",\"path\":\"$work/folder\",\"recursive\":true}}" |
  /usr/bin/time -f 'add_local_folder: %e s, %M KB peak' "$invoke" --data "$work/data" | tail -n 1 | cut -c1-120
start=$(date +%s.%N)
find "$work/folder" -type f -printf '%s %p\n' | sort -n >"$work/listing"
awk '{print $1}' "$work/listing" | uniq -d >"$work/repeated"
awk 'NR==FNR {r[$1]=1; next} ($1 in r) {print $2}' "$work/repeated" "$work/listing" |
  xargs -P "$(nproc)" -n 64 sha256sum >/dev/null
end=$(date +%s.%N)
echo "files whose size repeats: $(awk 'NR==FNR {r[$1]=1; next} ($1 in r)' "$work/repeated" "$work/listing" | wc -l)"
echo "find | sort -n + xargs -P $(nproc) sha256sum: $(echo "$end - $start" | bc) s"
