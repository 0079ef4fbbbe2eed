#!/usr/bin/env bash
# The soak's verdict on a device of one service, the soak's stand-in: a stand-in that keeps
# nothing is not marked, nor one that steps up once and then swings 300 kB up and down a round;
# one that keeps 200 bytes a call is marked as growing, and so is one that keeps 3,000 bytes for
# every client that leaves (150 bytes a call of its clients).
set -euo pipefail
repo=$1
out=$2
state=$(mktemp -d)
runner=
finish() {
  if [ -n "$runner" ]; then
    NUVEX_RUN_STATE=$state "$repo/scripts/run" stop >/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  rm -rf "$state"
}
trap finish EXIT
export NUVEX_RUN_STATE=$state NUVEX_RUN_BUILD=$out NUVEX_RUN_TIMEOUT=60
export NUVEX_ROOT=$state/root

# Soaks the device with the stand-in run with the arguments given in $1, and the soak with the
# ones that follow; its output in $state/soak.out.
soak() {
  echo "soak_stand_in vendor.nuvex.hardware.commondcs@1.0::ICommonDcsHalService commondcsservice $1" \
    > "$state/services.txt"
  NUVEX_RUN_SERVICES=$state/services.txt "$repo/scripts/run" > "$state/run.out" 2>&1 &
  runner=$!
  for _ in $(seq 1200); do
    grep -q '^ready' "$state/run.out" && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready' "$state/run.out" || { cat "$state/run.out"; echo "FAIL: no device"; exit 1; }
  local status=0
  "$out/device_soak" --only commondcs --pids "$state/pids" --calls 10000 --warmup 200 \
    "${@:2}" > "$state/soak.out" 2>&1 || status=$?
  cat "$state/soak.out"
  "$repo/scripts/run" stop > /dev/null
  wait "$runner" || true
  runner=
  return "$status"
}

# The stand-in run with $1, soaked with the arguments that follow, passes and its row is shown.
passes() {
  soak "$@" || { echo "FAIL: the stand-in run with '$1' was marked"; exit 1; }
  grep -qP '^commondcs .*\|\s+[-0-9.]+\s+[-0-9.]+$' "$state/soak.out" ||
    { echo "FAIL: the row of the stand-in run with '$1' is missing or marked"; exit 1; }
}
# The stand-in run with $1, soaked with the arguments that follow, is marked as growing.
grows() {
  if soak "$@"; then echo "FAIL: the stand-in run with '$1' passed"; exit 1; fi
  grep -qP '^commondcs .*  grows' "$state/soak.out" ||
    { echo "FAIL: the stand-in run with '$1' is not marked as growing"; exit 1; }
}

# What is kept per client shows only in rounds of clients of the soak's own size; what is kept
# per call, or moved by an allocator, shows with fewer clients too.
passes ""
passes "--step 1024 --swing 300" --clients 50
grows "--keep 200" --clients 50
grows "--keep-per-client 3000"
echo "1 passed, 0 failed"
