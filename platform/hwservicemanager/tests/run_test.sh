#!/usr/bin/env bash
# scripts/run without a terminal: starts a simulated device with a test service, sees it
# registered and listed, stops it with `scripts/run stop`, and checks that nothing it started
# is left running.
set -euo pipefail
repo=$1
out=$2
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
cat > "$state/services.txt" <<LIST
# a test service, and a program that is not built
hwtransport_test_peer vendor.nuvex.test@1.0::IPeer default serve vendor.nuvex.test@1.0::IPeer default
no-such-program vendor.nuvex.test@1.0::IMissing default
LIST
export NUVEX_RUN_STATE=$state NUVEX_RUN_BUILD=$out NUVEX_RUN_SERVICES=$state/services.txt
export NUVEX_RUN_TIMEOUT=30

"$repo/scripts/run" > "$state/run.out" 2>&1 &
runner=$!
fail() {
  echo "FAIL: $*"
  cat "$state/run.out"
  kill "$runner" 2>/dev/null || true
  exit 1
}
for _ in $(seq 600); do
  grep -q '^ready' "$state/run.out" && break
  kill -0 "$runner" 2>/dev/null || fail "scripts/run ended early"
  sleep 0.1
done
grep -q '^ready' "$state/run.out" || fail "no ready line"
grep -q '^not built, not started: no-such-program$' "$state/run.out" || fail "missing program not reported"
grep -qP '^vendor\.nuvex\.test@1\.0::IPeer\tdefault\t[0-9]+$' "$state/run.out" || fail "service not listed"
grep -q 'not registered' "$state/run.out" && fail "a registration was missed"
[ -f "$state/run.pid" ] || fail "no pid file"
started=$(awk '{print $1}' "$state/pids")
[ "$(wc -l < "$state/pids")" -eq 2 ] || fail "expected the manager and one service"

"$repo/scripts/run" stop | grep -q 'stopped' || fail "stop did not report"
wait "$runner" || fail "scripts/run exited with a failure"
for pid in $started; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs"
done
[ ! -e "$state/run.pid" ] || fail "pid file left behind"
"$repo/scripts/run" stop | grep -q 'no simulated device' || fail "second stop"
echo "1 passed, 0 failed"
