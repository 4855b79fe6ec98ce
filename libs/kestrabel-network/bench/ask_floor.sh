#!/usr/bin/env bash
# Sealed asks beside their floor, in one run: kestrabel-ask-floor (the host
# tool on four server threads, joiners paired through the real steps, each
# with its own session and connection, standing asks back to back, then 1 MiB
# blob asks), and nginx-light serving static files the size of the two
# sealed answer bodies to wrk over as many connections. Prints one table.
# Everything stays on 127.0.0.1. Run on demand, never by the tests.
#
#   ask_floor.sh [SECONDS] [JOINERS]    defaults 20 and 32
#
#   BENCH_BUILD   the build folder (default build-bench; configured with
#                 KESTRABEL_BENCH=ON when it has no cache yet)
set -euo pipefail
cd "$(dirname "$0")/../../.."
repo=$(pwd)
seconds=${1:-20}
joiners=${2:-32}
build=${BENCH_BUILD:-build-bench}

# wrk and nginx-light, from Debian, when they are missing; the package's
# own service is not started.
need=()
command -v wrk >/dev/null 2>&1 || need+=(wrk)
[ -x /usr/sbin/nginx ] || need+=(nginx-light)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  made_policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${sudo_cmd[@]}" chmod 755 /usr/sbin/policy-rc.d
    made_policy=1
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  if [ -n "$made_policy" ]; then "${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d; fi
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRABEL_BENCH=ON >/dev/null
fi
cmake --build "$build" --target kestrabel-ask-floor kestrabel-host-cli >/dev/null
floor=$repo/$build/libs/kestrabel-network/kestrabel-ask-floor

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrabel-ask-floor.XXXXXX")
chmod 755 "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "ask_floor: sealed asks, ${joiners} joiners, ${seconds} s a phase" >&2
"$floor" --joiners "$joiners" --seconds "$seconds" > "$work/asks.txt"
field() { sed -n "s/^$1 .*$2=\([^ ]*\).*/\1/p" "$work/asks.txt"; }
standing_size=$(field sizes standing)
blob_size=$(field sizes blob)

# The floor: the same bodies as static files.
mkdir -p "$work/www" "$work/tmp"
head -c "$standing_size" /dev/zero | tr '\0' 'x' > "$work/www/standing"
head -c "$blob_size" /dev/zero | tr '\0' 'x' > "$work/www/blob"
chmod -R a+rX "$work"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
cat > "$work/nginx.conf" <<EOF
$user_line
worker_processes 4;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  default_type application/json;
  keepalive_requests 100000000;
  client_body_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
EOF
/usr/sbin/nginx -p "$work/" -e "$work/error.log" -c "$work/nginx.conf"
for _ in $(seq 50); do [ -s "$work/nginx.pid" ] && break; sleep 0.1; done
nginx_pid=$(cat "$work/nginx.pid")

# Peak resident size of nginx's master and workers together, in KiB.
nginx_peak() {
  local total=0 pid
  for pid in "$nginx_pid" $(pgrep -P "$nginx_pid"); do
    total=$((total + $(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}

# wrk's figures as "req/s p50_ms p99_ms".
wrk_run() {
  wrk -t4 -c"$joiners" -d"${seconds}s" --latency "http://127.0.0.1:$port/$1" > "$work/wrk-$1.txt"
  awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2)
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    /^ +50%/ { p50 = ms($2) } /^ +99%/ { p99 = ms($2) } /^Requests\/sec:/ { rps = $2 }
    END { printf "%s %s %s\n", rps, p50, p99 }' "$work/wrk-$1.txt"
}
echo "ask_floor: nginx-light and wrk on the same sizes" >&2
read -r floor_standing_rps floor_standing_p50 floor_standing_p99 < <(wrk_run standing)
read -r floor_blob_rps floor_blob_p50 floor_blob_p99 < <(wrk_run blob)
floor_peak=$(nginx_peak)

row() {  # label asks/s body-bytes p50 p99 peak-kib
  printf '| %s | %.0f | %.1f | %.3f | %.3f | %.1f MiB |\n' "$1" "$2" "$(echo "$2 * $3 / 1000000" | bc -l)" "$4" "$5" \
    "$(echo "$6 / 1024" | bc -l)"
}
host_peak=$(field host peak_kib)
echo
echo "| ${joiners} connections, ${seconds} s | asks/s | MB/s (bodies) | p50 ms | p99 ms | peak memory |"
echo "|---|---|---|---|---|---|"
row "sealed standing ask ($standing_size B answer)" "$(field standing asks_per_s)" "$standing_size" \
  "$(field standing p50_ms)" "$(field standing p99_ms)" "$host_peak"
row "nginx static file, $standing_size B" "$floor_standing_rps" "$standing_size" "$floor_standing_p50" \
  "$floor_standing_p99" "$floor_peak"
row "sealed 1 MiB blob ask ($blob_size B answer)" "$(field blob asks_per_s)" "$blob_size" "$(field blob p50_ms)" \
  "$(field blob p99_ms)" "$host_peak"
row "nginx static file, $blob_size B" "$floor_blob_rps" "$blob_size" "$floor_blob_p50" "$floor_blob_p99" "$floor_peak"
errors=$(( $(field standing errors) + $(field blob errors) ))
echo
echo "Peak memory: the host process over both phases; nginx's master and workers together. Failed asks: $errors."
