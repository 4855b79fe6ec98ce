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
targets=(open_sealed counted_reader wire_ask wire_reply wire_step wire_stepped)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DKESTRABEL_FUZZ=ON -DKESTRABEL_WERROR=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/kestrabel-network-fuzz-}"
cd build-fuzz
for t in "${targets[@]}"; do
  mkdir -p "corpus/$t"
  seeds=()
  [ -d "../libs/kestrabel-network/fuzz/seeds/$t" ] && seeds=("../libs/kestrabel-network/fuzz/seeds/$t")
  echo "fuzz: $t for ${seconds}s"
  "libs/kestrabel-network/kestrabel-network-fuzz-$t" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -max_len=65536 "corpus/$t" "${seeds[@]}"
done
