#!/usr/bin/env bash
# mdns_interop.sh KESTRABEL_MDNS
#
# Our mDNS responder against an independent one (avahi-daemon), on a link of
# our own: two network namespaces joined by a veth pair, 10.77.0.1 (peer,
# with a private dbus-daemon and avahi-daemon under unshare with its own
# /run) and 10.77.0.2 (ours). Nothing reaches the machine's own interfaces.
# Every wait is bounded; everything made is removed at exit.
#
# Needs root (ip netns) and the packages of scripts/setup.sh; without them it
# says why and exits 77, which ctest counts as skipped. Under CI (CI=true),
# where scripts/setup.sh has installed them, a missing package fails it.
set -u
tool=${1:?usage: mdns_interop.sh KESTRABEL_MDNS}

skip() {
  echo "mdns interop skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for c in ip unshare dbus-daemon avahi-daemon avahi-browse avahi-publish avahi-resolve; do
  if ! command -v "$c" >/dev/null 2>&1; then
    [ "${CI:-}" = true ] && { echo "mdns interop: $c is not installed, under CI scripts/setup.sh installs it"; exit 1; }
    skip "$c is not installed (scripts/setup.sh installs it)"
  fi
done

id=$$
peer=kbpeer$id
ours=kbours$id
work=$(mktemp -d)
pids=()
failures=0

cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  ip netns del "$peer" 2>/dev/null
  ip netns del "$ours" 2>/dev/null
  umount "$work/run" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$peer" 2>/dev/null || skip "cannot make network namespaces here"
ip netns add "$ours" || exit 1
ip link add "kbp$id" type veth peer name "kbo$id" || skip "cannot make a veth pair here"
ip link set "kbp$id" netns "$peer"
ip link set "kbo$id" netns "$ours"
for ns in "$peer" "$ours"; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
  ip -n "$ns" link set lo up
done
ip -n "$peer" addr add 10.77.0.1/24 dev "kbp$id"
ip -n "$ours" addr add 10.77.0.2/24 dev "kbo$id"
ip -n "$peer" link set "kbp$id" up multicast on
ip -n "$ours" link set "kbo$id" up multicast on
iface="kbp$id"

# Commands in each namespace, as arrays, so that a command started in the
# background has its own process id in $! (ip netns exec and env exec it).
peer_run=(ip netns exec "$peer" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/run/dbus/system_bus_socket")
ours_run=(ip netns exec "$ours")
in_peer() { "${peer_run[@]}" "$@"; }
in_ours() { "${ours_run[@]}" "$@"; }

# A background command started while a fifo's writing end is held open is
# given 7>&- so that it does not hold it open too.

# wait_for SECONDS COMMAND...: runs COMMAND, a fifth of a second apart, until
# it succeeds or SECONDS have passed, a bound that only stops a hung run.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# The peer: a private system bus and avahi-daemon, /run their own.
mkdir -p "$work/run/dbus" "$work/run/avahi-daemon"
cat >"$work/avahi.conf" <<EOF
[server]
host-name=kbpeer
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
allow-interfaces=$iface
[publish]
publish-workstation=no
publish-hinfo=no
EOF
"${peer_run[@]}" dbus-daemon --system --nofork --nopidfile --address="unix:path=$work/run/dbus/system_bus_socket" \
  >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_for 30 test -S "$work/run/dbus/system_bus_socket" || { echo "FAILED: the private dbus-daemon did not start"; exit 1; }
"${peer_run[@]}" unshare --mount --uts sh -c "mount --bind '$work/run' /run && hostname kbpeer && \
  exec avahi-daemon --no-chroot --no-drop-root --no-rlimits -f '$work/avahi.conf'" >"$work/avahi.log" 2>&1 &
pids+=($!)
wait_for 30 in_peer avahi-browse -t -p _none._tcp || { echo "FAILED: avahi-daemon did not start"; cat "$work/avahi.log"; exit 1; }

# 1. Our announcement, as avahi sees it, and its withdrawal.
mkfifo "$work/announce.in"
"${ours_run[@]}" "$tool" announce --id interop-installation --port 40123 --seconds 120 <"$work/announce.in" >"$work/announce.out" &
announcer=$!
pids+=($announcer)
exec 7>"$work/announce.in"
wait_for 30 grep -q registered "$work/announce.out" || { echo "FAILED: kestrabel-mdns announce"; cat "$work/announce.out"; exit 1; }
handle=$(sed -n 's/.*"handle":"\([A-Z0-9]*\)".*/\1/p' "$work/announce.out")
expected="=;$iface;IPv4;$handle;_kestrabel._tcp;local;$handle.local;10.77.0.2;40123;\"h=$handle\""
browse_has() { in_peer avahi-browse -rpt _kestrabel._tcp 2>/dev/null | grep -qxF "$1"; }
check "avahi-browse lists our service ($expected)" wait_for 30 browse_has "$expected"
resolve_is() { [ "$(in_peer avahi-resolve -4 -n "$handle.local" 2>/dev/null)" = "$(printf '%s\t%s' "$handle.local" 10.77.0.2)" ]; }
check "avahi-resolve finds $handle.local at 10.77.0.2" wait_for 30 resolve_is

"${peer_run[@]}" avahi-browse -p _kestrabel._tcp >"$work/watch.out" 2>/dev/null 7>&- &
watcher=$!
pids+=($watcher)
check "avahi-browse -p sees our service appear" wait_for 30 grep -q "^+;$iface;IPv4;$handle;_kestrabel._tcp;local$" "$work/watch.out"
exec 7>&-
wait "$announcer"
check "kestrabel-mdns announce withdraws" grep -qxF "{\"withdrawn\":\"$handle._kestrabel._tcp.local.\"}" "$work/announce.out"
check "avahi-browse -p sees the goodbye" wait_for 30 grep -qxF -- "-;$iface;IPv4;$handle;_kestrabel._tcp;local" "$work/watch.out"
kill "$watcher" 2>/dev/null

# 2. avahi's announcement in our browse and in what discover_hosts answers.
"${peer_run[@]}" avahi-publish -s ABCD1234 _kestrabel._tcp 40123 "h=ABCD1234" >"$work/publish.out" 2>&1 &
publisher=$!
pids+=($publisher)
wait_for 30 grep -q "Established" "$work/publish.out" || { echo "FAILED: avahi-publish"; cat "$work/publish.out"; exit 1; }
found='{"listening":true,"hosts":[{"id":"ABCD1234","at":{"host":"10.77.0.1","port":40123}}]}'
browse_found() { in_ours "$tool" browse --seconds 3 | tail -n 1 | grep -qxF "$found"; }
check "our browse finds avahi's service" wait_for 30 browse_found
"${ours_run[@]}" "$tool" browse --seconds 60 >"$work/browse.out" &
browser=$!
pids+=($browser)
check "our browse resolves ABCD1234" wait_for 30 grep -q '"event":"resolved","name":"ABCD1234._kestrabel._tcp.local.","addresses":\["10.77.0.1"\],"port":40123,"txt":\[{"key":"h","value":"ABCD1234"}\]' "$work/browse.out"
kill "$publisher" 2>/dev/null
check "our browse hears it go" wait_for 30 grep -qxF '{"event":"removed","name":"ABCD1234._kestrabel._tcp.local."}' "$work/browse.out"
kill "$browser" 2>/dev/null

# 3. Ours to ours, our responder sharing the peer's port 5353 with avahi.
mkfifo "$work/beside.in"
"${peer_run[@]}" "$tool" announce --id beside-avahi --port 40124 --seconds 120 <"$work/beside.in" >"$work/beside.out" &
beside=$!
pids+=($beside)
exec 8>"$work/beside.in"
wait_for 30 grep -q registered "$work/beside.out" || { echo "FAILED: kestrabel-mdns announce beside avahi"; cat "$work/beside.out"; exit 1; }
other=$(sed -n 's/.*"handle":"\([A-Z0-9]*\)".*/\1/p' "$work/beside.out")
ours_found() { in_ours "$tool" browse --seconds 3 | tail -n 1 | grep -qF "{\"id\":\"$other\",\"at\":{\"host\":\"10.77.0.1\",\"port\":40124}}"; }
check "our browse finds our announcement made beside avahi" wait_for 30 ours_found
check "avahi beside it lists it too" wait_for 30 browse_has "=;$iface;IPv4;$other;_kestrabel._tcp;local;$other.local;10.77.0.1;40124;\"h=$other\""
exec 8>&-
wait "$beside"

if [ "$failures" -gt 0 ]; then
  echo "--- avahi-daemon"
  cat "$work/avahi.log"
  exit 1
fi
echo "mdns interop: all cases passed"
