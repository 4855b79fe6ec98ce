# Shared by the start and install checks: each check counts into $failures.
failures=0
check() {  # check DESCRIPTION WANTED GOT
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: wanted [$2], got [$3]"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
# Waits (up to a minute, a guard against hanging rather than a measure)
# until the command succeeds.
wait_for() {
  for _ in $(seq 1 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "FAIL: gave up waiting for: $*"
  exit 1
}
