#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (default 60 s each). Not part of the test command. Exit status 0 when
# nothing was found; a crash leaves its input as crash-* in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# Undefined behaviour ends a run like a crash does.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# clang and its fuzzing runtime, from Debian, when they are missing.
if ! command -v clang++ >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi
# Each target as library:name; its seeds, when any, in libs/<library>/fuzz/seeds/<name>.
targets=(
  network:open_sealed network:counted_reader network:wire_ask network:wire_reply network:wire_step
  network:wire_stepped
  ingest:picture_decode ingest:read_pdf ingest:analyse_audio
  ingest:xlsx_prescan ingest:ods_prescan ingest:xls_prescan ingest:read_biff_workbook
)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKESTRABEL_FUZZ=ON -DKESTRABEL_WERROR=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined >/dev/null
names=()
for t in "${targets[@]}"; do names+=("kestrabel-${t%%:*}-fuzz-${t#*:}"); done
cmake --build build-fuzz --target "${names[@]}"
cd build-fuzz
for t in "${targets[@]}"; do
  lib=${t%%:*} name=${t#*:}
  mkdir -p "corpus/$name"
  seeds=()
  [ -d "../libs/kestrabel-$lib/fuzz/seeds/$name" ] && seeds=("../libs/kestrabel-$lib/fuzz/seeds/$name")
  echo "fuzz: $name for ${seconds}s"
  "libs/kestrabel-$lib/kestrabel-$lib-fuzz-$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -max_len=65536 "corpus/$name" "${seeds[@]}"
done
