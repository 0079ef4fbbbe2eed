#!/usr/bin/env bash
# scripts/run without a terminal: brings up the simulated device with every built service
# program of scripts/device-services.txt, sees each one registered under its descriptor and
# instance and listed with the pid it was started as, sees a second device on the same state
# refused and a program that ends reported, started again and registered anew, stops the device
# with `scripts/run stop`, and checks that nothing it started is left running. Then a device
# whose service manager ends stops itself.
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
  [ "$descriptor" = - ] && continue
  if [ -x "$out/$program" ]; then
    pid=$(awk -v p="$program" '$2 == p { print $1 }' "$state/pids")
    [ -n "$pid" ] || fail "$program was not started"
    if [[ " $rest " == *" @late "* ]]; then
      grep -qxF "starting: $program (registers later)" "$state/run.out" ||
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
grep -qF "list them again with: NUVEX_ROOT=$state/root $out/lshal" "$state/run.out" ||
  fail "no command to list the device"

# One device per state directory, however the two are started.
if "$repo/scripts/run" > "$state/second.out" 2>&1; then fail "a second device started"; fi
grep -q 'already runs' "$state/second.out" || fail "the second device was not refused"

# A service program that ends is reported with its status and started again, registered anew;
# the device serves on.
program=vendor.nuvex.hardware.performance@1.0-service
victim=$(awk -v p="$program" '$2 == p { print $1 }' "$state/pids")
kill -KILL "$victim"
restarted="^restarted \\Q$program\\E \\(pid ([0-9]+)\\): it \\(pid $victim\\) was killed by signal 9$"
for _ in $(seq 600); do
  grep -qP "$restarted" "$state/run.out" && break
  sleep 0.1
done
grep -qF "$program (pid $victim) was killed by signal 9" "$state/run.out" ||
  fail "the ended program was not reported"
grep -qP "$restarted" "$state/run.out" || fail "the ended program was not restarted"
again=$(awk -v p="$program" '$2 == p { print $1 }' "$state/pids")
grep -qP "^restarted \\Q$program\\E \\(pid $again\\)" "$state/run.out" ||
  fail "the pid file does not name the restarted program"
registered() {
  local listing
  listing=$(NUVEX_ROOT=$state/root "$out/lshal" 2>/dev/null) || true
  grep -qP "^vendor\\.nuvex\\.hardware\\.performance@1\\.0::IPerformance\\tdefault\\t$again\$" <<< "$listing"
}
for _ in $(seq 600); do
  registered && break
  sleep 0.1
done
registered || fail "the restarted program is not registered"
grep -qF -- "--- scripts/run: restarted as pid $again: the program (pid $victim) was killed by signal 9" \
  "$state/logs/$program.log" || fail "the program's log does not tell of the restart"
kill -0 "$runner" || fail "the device stopped with a service program"
all=$(awk '{ print $1 }' "$state/pids")

"$repo/scripts/run" stop | grep -q 'stopped' || fail "stop did not report"
wait "$runner" || fail "scripts/run exited with a failure"
for pid in $all; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs"
done
[ ! -e "$state/run.pid" ] || fail "pid file left behind"
"$repo/scripts/run" stop | grep -q 'no simulated device' || fail "second stop"

# Without its service manager the device stops, and says why.
"$repo/scripts/run" > "$state/run.out" 2>&1 &
runner=$!
for _ in $(seq 900); do
  grep -q '^ready' "$state/run.out" && break
  kill -0 "$runner" 2>/dev/null || fail "scripts/run ended early"
  sleep 0.1
done
all=$(awk '{ print $1 }' "$state/pids")
kill -KILL "$(awk '$2 == "hwservicemanager" { print $1 }' "$state/pids")"
status=0
wait "$runner" || status=$?
[ "$status" -ne 0 ] || fail "a device without its manager ended as if stopped"
grep -q 'cannot run without hwservicemanager' "$state/run.out" || fail "no word of the manager"
for pid in $all; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid still runs"
done
[ ! -e "$state/run.pid" ] || fail "pid file left behind"
echo "1 passed, 0 failed ($started service programs)"
