#!/usr/bin/env bash
# scripts/run without a terminal: brings up the simulated device with every built service
# program of scripts/device-services.txt, sees each one registered under its descriptor and
# instance and listed with the pid it was started as, stops the device with `scripts/run stop`,
# and checks that nothing it started is left running.
set -euo pipefail
repo=$1
out=$2
services=$repo/scripts/device-services.txt
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export NUVEX_RUN_STATE=$state NUVEX_RUN_BUILD=$out NUVEX_RUN_TIMEOUT=60

"$repo/scripts/run" > "$state/run.out" 2>&1 &
runner=$!
fail() {
  echo "FAIL: $*"
  cat "$state/run.out"
  for log in "$state"/logs/*.log; do
    [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
  kill "$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  exit 1
}
for _ in $(seq 900); do
  grep -q '^ready' "$state/run.out" && break
  kill -0 "$runner" 2>/dev/null || fail "scripts/run ended early"
  sleep 0.1
done
grep -q '^ready' "$state/run.out" || fail "no ready line"
grep -q 'not registered' "$state/run.out" && fail "a registration was missed"
[ -f "$state/run.pid" ] || fail "no pid file"

started=0
while read -r program descriptor instance rest; do
  case "$program" in ''|'#'*) continue ;; esac
  if [ -x "$out/$program" ]; then
    pid=$(awk -v p="$program" '$2 == p { print $1 }' "$state/pids")
    [ -n "$pid" ] || fail "$program was not started"
    if [[ " $rest " == *" @later "* ]]; then
      grep -qxF "starting, registers later: $program (pid $pid)" "$state/run.out" ||
        fail "$program is not shown as starting"
    else
      grep -qP "^\\Q$descriptor\\E\\t\\Q$instance\\E\\t$pid\$" "$state/run.out" ||
        fail "$program is not listed as $descriptor/$instance"
    fi
    started=$((started + 1))
  else
    grep -qxF "not built, not started: $program" "$state/run.out" ||
      fail "$program is not built and not reported"
  fi
done < "$services"
grep -qP '^vendor\.nuvex\.hardware\.performance@1\.0::IPerformance\tdefault\t[0-9]+$' \
  "$state/run.out" || fail "the performance service is not listed"
[ "$(wc -l < "$state/pids")" -eq $((started + 1)) ] ||
  fail "expected the manager and $started services"
all=$(awk '{ print $1 }' "$state/pids")

"$repo/scripts/run" stop | grep -q 'stopped' || fail "stop did not report"
wait "$runner" || fail "scripts/run exited with a failure"
for pid in $all; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs"
done
[ ! -e "$state/run.pid" ] || fail "pid file left behind"
"$repo/scripts/run" stop | grep -q 'no simulated device' || fail "second stop"
echo "1 passed, 0 failed ($started service programs)"
