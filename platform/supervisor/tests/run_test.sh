#!/usr/bin/env bash
# scripts/run without a terminal, as a user of a device left running would use it. On the device
# of every built service program of scripts/device-services.txt (full_device): each registered
# under its descriptor and instance and listed with the pid it was started as, a second device
# on the same state refused; then
#   - one program ended: it is reported, started again and registered anew; ended again soon
#     after (it aborts): it comes back no sooner than 5 seconds after that restart (process start
#     times, as the kernel counts them);
#   - every service program ended at once: each is reported, started again and registered anew,
#     and the pids file names the live processes only;
#   - the vendor-binder service manager ended: "dp.service" is back with it and answers;
#   - the display panel given one engineer command of a million values: its log keeps the lines
#     before it; then the commands driven far past the log bound: the program's log keeps its
#     newest lines, the newest call's among them, within two generations;
#   - SIGUSR1 and SIGUSR2 change nothing; every line of the output is one of the device's;
#     `scripts/run stop` leaves nothing it started running, and a stale run.pid signals nothing.
# Then:
#   - settings the supervisor does not take end the start at once, naming them, and touch nothing;
#   - a stop while a start checks its tools stops that device, which never serves;
# and on a device of two services:
#   - the runner killed with kill -9: its programs end with it, and the next start leaves none;
#     a run.pid that cannot be read fails a stop at once, naming what holds the state;
#   - what a previous run left running, as its pids file names it, is ended and named by the
#     next start and by a stop, and a process that took a listed pid since is left alone, as is
#     what a record of another boot names; a record that cannot be read, or a cgroup record that
#     is not the device's (a plain folder, a link, "..", a real cgroup elsewhere), is kept, and
#     the stop fails saying why; another user's process is named with whom to end it as;
#   - a device suspended as Ctrl-Z suspends it (the runner, which became its supervisor, and its
#     programs): `scripts/run stop` returns and nothing of the device runs on;
#   - a program that starts a child of its own and a daemon (a session of its own, deaf to
#     SIGTERM): they end when the program ends, on a stop, when the supervisor is killed with
#     kill -9, and when the suspended job is killed with kill -9 (its keeper ends them, with no
#     stop or start); a keeper killed is told; with supervisor and keeper both killed, they end
#     at the next stop; no cgroup of the device is left;
#   - another user: its stop of root's device fails and says whose the device is, its start on
#     root's state fails naming the state, and its own device (where no cgroup can be made) runs
#     and stops, the daemon of a program with it;
#   - a device whose service manager ends stops itself, and one whose service manager or
#     @critical program cannot be started, or whose manager never serves, stops at once, naming
#     it and why; a directory named as a program is said to be one.
set -euo pipefail
repo=$1
out=$2
services=$repo/scripts/device-services.txt
work=$(mktemp -d)
# Another user reads the state of root's device.
chmod 755 "$work"
state=$work/state
mkdir "$state"
runner=
bystander=
daemons=
victim=
# Runs a command as another user than root.
as_other() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }

# Whether this test, as root, can run scripts/run as nobody (else it says why not, once).
nobody_can_run() {
  if [ "$(id -u)" -ne 0 ] || ! as_other true 2> /dev/null; then
    [ -n "${told_nobody:-}" ] || echo "note: another user's commands are not tried: this test runs as $(id -un), and cannot run a command as nobody"
    told_nobody=1
    return 1
  fi
  # shellcheck disable=SC2016
  if ! as_other bash -c '[ -x "$1" ] && [ -x "$2" ] && [ -r "$3/sys" ] && [ -x "$4" ]' _ \
    "$repo/scripts/run" "$out/supervisor" "$repo/platform/device/tree" "$work" 2> /dev/null; then
    [ -n "${told_nobody:-}" ] || echo "note: another user's commands are not tried: nobody cannot reach this tree ($repo) or its build ($out)"
    told_nobody=1
    return 1
  fi
}

# However the test ends, the device it started stops first, and a daemon of its programs that
# outlived it (as started) is ended.
finish() {
  if [ -n "$runner" ]; then
    kill "$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  [ -z "$bystander" ] || kill "$bystander" 2>/dev/null || true
  local pid start
  while read -r pid _ start; do
    [ -z "$pid" ] || [ "$(start_ticks "$pid" 2>/dev/null)" != "$start" ] || kill -KILL "$pid" 2>/dev/null || true
  done <<< "$daemons"
  [ -z "$victim" ] || rmdir "$victim/nuvex-device-1-1" "$victim" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
log_kb=64
export NUVEX_RUN_STATE=$state NUVEX_RUN_BUILD=$out NUVEX_RUN_TIMEOUT=60 NUVEX_RUN_LOG_KB=$log_kb
export NUVEX_ROOT=$state/root
tick=$(getconf CLK_TCK)

fail() {
  echo "FAIL: $*"
  cat "$state/run.out"
  for log in "$state"/logs/*.log; do
    [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
  kill "$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  runner=
  exit 1
}

# Whether the command holds within a bound far above what the event takes (a slow machine only
# makes it come later).
eventually() {
  local _
  for _ in $(seq 2400); do
    "$@" && return 0
    sleep 0.05
  done
  "$@"
}

pid_of() { awk -v p="$1" '$2 == p { print $1 }' "$state/pids"; }
# The runner becomes the device's supervisor.
supervisor_pid() { echo "$runner"; }
# The programs the pids file names, "pid name start" a line.
programs() { grep -v '^boot ' "$state/pids"; }
uptime_ticks() { local up; read -r up _ < /proc/uptime; echo $((10#${up/./} * tick / 100)); }
# Field $2 of process $1's stat, counted after its name (1: its state, 3: its group, 20: its
# start in clock ticks since boot); false when there is no such process.
stat_of() { local line f; read -r line < "/proc/$1/stat" && read -r -a f <<< "${line##*) }" && echo "${f[$2 - 1]}"; }
start_ticks() { stat_of "$1" 20; }
proc_state() { stat_of "$1" 1; }
said() { grep -qP "$1" "$state/run.out"; }
ready() { grep -q '^ready' "$state/run.out"; }
running() { kill -0 "$runner" 2>/dev/null; }
ended() { ! running; }
ready_or_ended() { ready || ended; }

start_device() {  # [a command to run it with]
  # Emptied here: the runner's own redirection comes when it runs, maybe after a first look.
  : > "$state/run.out"
  "$@" "$repo/scripts/run" > "$state/run.out" 2>&1 &
  runner=$!
  eventually ready_or_ended
  ready || fail "no ready line"
}

# Stops the device with `scripts/run stop`, which says it stopped, and sees the runner exit with
# status $1 (default 0).
stop_device() {
  local status=0
  "$repo/scripts/run" stop > "$state/stop.out" 2>&1 || fail "stop failed: $(cat "$state/stop.out")"
  grep -q 'simulated device stopped' "$state/stop.out" || fail "stop did not report: $(cat "$state/stop.out")"
  wait "$runner" || status=$?
  runner=
  [ "$status" -eq "${1:-0}" ] || fail "scripts/run exited with status $status"
}

# Whether the pids file names live processes only, each the program it is listed as with its
# start time, and names every program: the service manager and $1 services.
pids_live() {
  local pid name start exe
  [ "$(head -n 1 "$state/pids")" = "boot $(cat /proc/sys/kernel/random/boot_id) $runner $(start_ticks "$runner")" ] ||
    return 1
  [ "$(programs | wc -l)" -eq $(($1 + 1)) ] || return 1
  while read -r pid name start; do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
    [ "${exe##*/}" = "$name" ] && [ "$(start_ticks "$pid")" = "$start" ] || return 1
  done <<< "$(programs)"
}

# "pid name start" of each process named, for none_runs.
as_started() { local pid; for pid in "$@"; do echo "$pid - $(start_ticks "$pid")"; done; }

# Whether no process of the "pid name start" lines runs as it started (one that has ended but
# is not yet reaped by whoever took it over does not run).
none_runs() {
  local pid name start line f
  while read -r pid name start; do
    { read -r line < "/proc/$pid/stat"; } 2>/dev/null || continue
    read -r -a f <<< "${line##*) }"
    [ "${f[0]}" = Z ] || [ "${f[19]}" != "$start" ] || return 1
  done <<< "$1"
}

# Whether every process of the "pid name start" lines is stopped (suspended).
all_stopped() {
  local pid name start
  while read -r pid name start; do
    [[ "$(proc_state "$pid")" == [Tt] ]] || return 1
  done <<< "$1"
}

listed_as() {  # descriptor, instance, pid
  NUVEX_ROOT=$state/root "$out/lshal" 2>/dev/null | grep -qP "^\\Q$1\\E\\t\\Q$2\\E\\t$3\$"
}

full_device() {
  start_device
  grep -q 'not registered' "$state/run.out" && fail "a registration was missed"
  [ -f "$state/run.pid" ] || fail "no pid file"

  started=0
  local registering=() program descriptor instance rest pid
  while read -r program descriptor instance rest; do
    case "$program" in ''|'#'*) continue ;; esac
    [ "$descriptor" = - ] && continue
    if [ -x "$out/$program" ]; then
      pid=$(pid_of "$program")
      [ -n "$pid" ] || fail "$program was not started"
      if [[ " $rest " == *" @late "* ]]; then
        grep -qxF "starting: $program (registers later)" "$state/run.out" ||
          fail "$program is not shown as starting"
      else
        grep -qP "^\\Q$descriptor\\E\\t\\Q$instance\\E\\t$pid\$" "$state/run.out" ||
          fail "$program is not listed as $descriptor/$instance"
        registering+=("$program $descriptor $instance")
      fi
      started=$((started + 1))
    else
      grep -qxF "not built, not started: $program" "$state/run.out" ||
        fail "$program is not built and not reported"
    fi
  done < "$services"
  grep -qP '^vendor\.nuvex\.hardware\.performance@1\.0::IPerformance\tdefault\t[0-9]+$' \
    "$state/run.out" || fail "the performance service is not listed"
  pids_live "$started" || fail "expected the manager and $started services"
  grep -qF "list them again with: NUVEX_ROOT=$state/root $out/lshal" "$state/run.out" ||
    fail "no command to list the device"

  # One device per state directory, however the two are started.
  if "$repo/scripts/run" > "$state/second.out" 2>&1; then fail "a second device started"; fi
  grep -q 'already runs' "$state/second.out" || fail "the second device was not refused"

  # A service program that ends is reported with its status and started again; the device
  # serves on.
  program=vendor.nuvex.hardware.performance@1.0-service
  local victim again early_start late late_start
  victim=$(pid_of "$program")
  kill -KILL "$victim"
  restarted="^restarted \\Q$program\\E \\(pid ([0-9]+)\\): it \\(pid $victim\\) was killed by signal 9$"
  eventually said "$restarted" || fail "the ended program was not restarted"
  grep -qF "$program (pid $victim) was killed by signal 9" "$state/run.out" ||
    fail "the ended program was not reported"
  again=$(pid_of "$program")
  said "^restarted \\Q$program\\E \\(pid $again\\)" || fail "the pid file does not name the restarted program"
  grep -qF -- "--- scripts/run: restarted as pid $again: the program (pid $victim) was killed by signal 9" \
    "$state/logs/$program.log" || fail "the program's log does not tell of the restart"

  # Ended again soon after that restart: started again no sooner than 5 seconds after it
  # (whenever the end comes, the next start is at least that late).
  early_start=$(start_ticks "$again") || fail "no start time of $program"
  # Most of a second into its run (by the kernel's clock): a count of whole seconds would most
  # likely put its restart early.
  until [ $(($(uptime_ticks) - early_start)) -ge $((tick * 8 / 10)) ]; do sleep 0.01; done
  kill -ABRT "$again"
  eventually said "^restarted \\Q$program\\E \\(pid [0-9]+\\): it \\(pid $again\\) was killed by signal 6$" ||
    fail "$program was not restarted after ending early"
  late=$(pid_of "$program")
  late_start=$(start_ticks "$late") || fail "no start time of $program"
  [ $((late_start - early_start)) -ge $((5 * tick)) ] ||
    fail "$program restarted $(((late_start - early_start) * 1000 / tick)) ms after its previous start"
  eventually listed_as vendor.nuvex.hardware.performance@1.0::IPerformance default "$late" ||
    fail "the restarted program is not registered"

  # Every service program at once (the managers aside): each one is seen, reported, started
  # again and registered anew.
  local -A before=()
  local name
  while read -r pid name _; do
    case "$name" in hwservicemanager|vndservicemanager) continue ;; esac
    before[$name]=$pid
  done <<< "$(programs)"
  [ "${#before[@]}" -ge 2 ] || fail "too few programs to end at once"
  kill -KILL "${before[@]}"
  for name in "${!before[@]}"; do
    eventually said "^restarted \\Q$name\\E \\(pid [0-9]+\\): it \\(pid ${before[$name]}\\) was killed by signal 9$" ||
      fail "$name (pid ${before[$name]}) was not restarted with the others"
    grep -qF "$name (pid ${before[$name]}) was killed by signal 9" "$state/run.out" ||
      fail "$name was not reported"
  done
  eventually pids_live "$started" || fail "the pids file does not name the live programs: $(cat "$state/pids")"
  local entry
  for entry in "${registering[@]}"; do
    read -r program descriptor instance <<< "$entry"
    eventually listed_as "$descriptor" "$instance" "$(pid_of "$program")" ||
      fail "$program is not registered again"
  done

  # The vendor-binder manager's registrations go with it: the program that registered
  # "dp.service" is restarted with it, and the engineer commands answer again.
  dp() { "$out/vndservice" "$@" 2>&1; }
  dp_answers() { [ "$(dp call dp.service 6 i32 0 | head -n 1)" = "Result: 4 bytes" ]; }
  dp_answers || fail "dp.service does not answer"
  local manager panel
  manager=$(pid_of vndservicemanager)
  panel=$(pid_of vendor.nuvex.hardware.displaypanelfeature@1.0-service)
  kill -KILL "$manager"
  eventually said "^restarted vendor\\.nuvex\\.hardware\\.displaypanelfeature@1\\.0-service \\(pid [0-9]+\\): it \\(pid $panel\\) was stopped to be started with vndservicemanager" ||
    fail "the display panel was not restarted with its manager"
  eventually dp_answers || fail "dp.service does not answer after its manager restarted: $(dp list)"
  dp list | grep -qx dp.service || fail "dp.service is not listed"

  # One command of a million values takes a few lines of the log, which keeps its restart's
  # reason.
  program=vendor.nuvex.hardware.displaypanelfeature@1.0-service
  local log=$state/logs/$program.log restart_line size
  restart_line="--- scripts/run: restarted as pid $(pid_of "$program"): "
  grep -qF -- "$restart_line" "$log" || fail "the display panel's log does not tell of its restart"
  "$out/displaypanel_test_commands" set 1000000 2> "$state/set.err" ||
    fail "the command of a million values failed: $(cat "$state/set.err")"
  grep -qF 'setFeatureValueForTest dp_values: 999984 more not logged, [16] to [999999]' "$log" ||
    fail "no summary of the million values"
  grep -qF -- "$restart_line" "$log" || fail "a command of a million values pushed out the log"
  dp call dp.service 6 i32 1 i32 1 > /dev/null || fail "the feature was not set back"

  # Far more log lines than the bound: the newest are kept, within two generations.
  "$out/displaypanel_test_commands" 3000 2> "$state/commands.err" ||
    fail "the engineer commands failed: $(cat "$state/commands.err")"
  dp call dp.service 7 i32 0 > /dev/null || fail "the last engineer command failed"
  [ -s "$log.1" ] || fail "the log was not turned"
  size=$(($(stat -c %s "$log") + $(stat -c %s "$log.1")))
  [ "$size" -le $((2 * log_kb * 1024)) ] || fail "the logs hold $size bytes"
  ! grep -qF -- "$restart_line" "$log" "$log.1" || fail "the oldest lines were kept"
  grep -qF 'notifyCallBack commond = 7' "$log" || fail "the newest call's line is not kept"
  grep -qF "the older generation of each in <program>.log.1" "$state/run.out" ||
    fail "the output does not say where the older logs are"

  kill -0 "$runner" || fail "the device stopped with a service program"
  # The signals a helper once used to start the services and to fail the start mean nothing.
  kill -USR1 "$runner"
  kill -USR2 "$runner"
  dp_answers || fail "dp.service does not answer after SIGUSR1 and SIGUSR2"
  running || fail "SIGUSR1 or SIGUSR2 ended the device"
  # Each end was told by the device's own lines: no notice of a shell's, no stray output of a
  # program or of the lister.
  local own_line='^(device root: |registered services |list them again with: |ready; serving |starting: |not built, not started: |restarted |restarting |no cgroup can be made |[^ \t]+\t[^\t]+\t[0-9]+$|[^ ]+ \(pid [0-9]+\) (was killed by signal|exited with status|was stopped to be started with) )'
  if grep -vP "$own_line" "$state/run.out"; then fail "lines that are not the device's (above)"; fi
  local all
  all="$(programs)
$(supervisor_pid) supervisor $(start_ticks "$(supervisor_pid)")"

  stop_device
  none_runs "$all" || fail "processes of the device run on: $all"
  [ ! -e "$state/run.pid" ] || fail "pid file left behind"
  [ ! -e "$state/pids" ] || fail "the pids file names programs that were stopped"
  "$repo/scripts/run" stop | grep -q 'no simulated device' || fail "second stop"
  # A run.pid of a device long gone whose pid another process took since (another start), or of
  # another boot: nothing is signalled, and it goes. One that is no record fails the stop.
  local boot record
  boot=$(cat /proc/sys/kernel/random/boot_id)
  sleep 600 &
  bystander=$!
  for record in "boot $boot $bystander 1" "boot 0ther-boot $bystander $(start_ticks "$bystander")"; do
    echo "$record" > "$state/run.pid"
    "$repo/scripts/run" stop > "$state/stop.out" 2>&1 || fail "a stale run.pid failed the stop: $(cat "$state/stop.out")"
    grep -qx 'no simulated device is running' "$state/stop.out" || fail "a stale run.pid ($record) was taken for a device"
    kill -0 "$bystander" || fail "stop signalled a process it did not start"
    [ ! -e "$state/run.pid" ] || fail "a stale run.pid was kept"
  done
  echo "$bystander" > "$state/run.pid"
  if "$repo/scripts/run" stop > "$state/stop.out" 2>&1; then fail "a run.pid that is no record passed the stop"; fi
  grep -qF "$state/run.pid is not a record of a device" "$state/stop.out" ||
    fail "the stop did not say run.pid is no record: $(cat "$state/stop.out")"
  kill -0 "$bystander" || fail "stop signalled a process it did not start"
  kill "$bystander"
  bystander=
  rm -f "$state/run.pid"
}

# A setting the supervisor does not take ends the start at once, in one line naming it and what
# it takes; nothing is made of the state, and nothing is started.
settings() {
  local setting status fresh=$work/fresh
  for setting in NUVEX_RUN_TIMEOUT=30s NUVEX_RUN_TIMEOUT=1e3 NUVEX_RUN_TIMEOUT=abc NUVEX_RUN_TIMEOUT=0 \
                 NUVEX_RUN_TIMEOUT=-5 NUVEX_RUN_LOG_KB=4k; do
    status=0
    env "$setting" NUVEX_RUN_STATE="$fresh" timeout 60 "$repo/scripts/run" > "$work/setting.out" 2>&1 || status=$?
    [ "$status" -ne 0 ] && [ "$status" -ne 124 ] ||
      fail "a start with $setting ended with status $status: $(cat "$work/setting.out")"
    [ "$(wc -l < "$work/setting.out")" -eq 1 ] &&
      grep -q "^$setting is refused: it takes a whole number of [a-z]* from 1 to 1000000 ([0-9]* when unset)\$" "$work/setting.out" ||
      fail "a start with $setting said: $(cat "$work/setting.out")"
    [ ! -e "$fresh" ] || fail "a start with $setting made its state: $(ls -A "$fresh")"
  done
}

# A stop while a start checks its tools (here its `uname` takes until it is ended) stops that
# device: the stop says so, and the start ends without serving, leaving nothing running.
stop_while_starting() {
  local tools=$work/slow-tools status=0 check
  mkdir "$tools"
  printf '#!/bin/sh\necho $$ > "%s/checking"\nexec sleep 600\n' "$tools" > "$tools/uname"
  chmod +x "$tools/uname"
  : > "$state/run.out"
  PATH=$tools:$PATH "$repo/scripts/run" > "$state/run.out" 2>&1 &
  runner=$!
  checking() { [ -s "$tools/checking" ] || ended; }
  eventually checking
  [ -s "$tools/checking" ] || fail "the start did not check its tools"
  check=$(as_started "$(cat "$tools/checking")")
  "$repo/scripts/run" stop > "$state/stop.out" 2>&1 ||
    fail "the stop of a device that is starting failed: $(cat "$state/stop.out")"
  grep -qx 'simulated device stopped' "$state/stop.out" || fail "the stop of a starting device said: $(cat "$state/stop.out")"
  wait "$runner" || status=$?
  runner=
  [ "$status" -ne 0 ] || fail "a start stopped before it served ended with status 0"
  ! grep -q '^ready' "$state/run.out" || fail "a start stopped while it checked its tools served"
  grep -qx 'stopping the device (SIGTERM, before it was ready)' "$state/run.out" || fail "the start did not say it was stopped"
  eventually none_runs "$check" || fail "the check of the tools outlived the stop"
  [ ! -e "$state/run.pid" ] && [ ! -e "$state/pids" ] || fail "a stopped start left its records"
}

# kill -9 of the runner: nothing it started runs on, and the next start on its state starts
# afresh.
killed_runner() {
  local first
  start_device
  first=$(programs)
  [ "$(wc -l <<< "$first")" -eq 3 ] || fail "not a device of two services: $first"
  kill -KILL "$runner"
  { wait "$runner" || true; } 2>/dev/null
  runner=
  eventually none_runs "$first" || fail "programs outlived their runner: $first"
  start_device
  none_runs "$first" || fail "programs of the first run run beside the second"
  # A run.pid that cannot be read: the stop fails at once, naming what holds the state.
  mv "$state/run.pid" "$state/run.pid.kept"
  mkdir "$state/run.pid"
  if "$repo/scripts/run" stop > "$state/stop.out" 2>&1; then fail "a stop that could not read run.pid passed"; fi
  grep -qF "cannot read $state/run.pid: Is a directory" "$state/stop.out" &&
    grep -qF "$state/run.lock is held by pid $runner (supervisor, of user root)" "$state/stop.out" ||
    fail "the stop did not tell what it could not read and who holds the state: $(cat "$state/stop.out")"
  ! grep -q 'no simulated device is running' "$state/stop.out" || fail "the stop said no device runs"
  running || fail "the stop that could not read run.pid ended the device"
  rmdir "$state/run.pid"
  mv "$state/run.pid.kept" "$state/run.pid"
  stop_device
}

# What a previous run left running, as its pids file names it, is ended and named by the next
# start, or by a stop; a process that took a listed pid since (another start time) is left, and
# so is one that a record of another boot names as it runs, or a cgroup record that names a
# plain folder of a device's cgroup's name, or a link of that name to a real cgroup.
leftovers() {
  local boot
  boot=$(cat /proc/sys/kernel/random/boot_id)
  leftover() {  # the file the command writes its output to, the command
    local said=$1
    shift
    sleep 600 &
    local left=$! status=0
    sleep 600 &
    bystander=$!
    # Written by a supervisor that has ended (pid 1 did not start at tick 1).
    { echo "boot $boot 1 1"; echo "$left vendor.left $(start_ticks "$left")"; echo "$bystander vendor.taken 1"; } > "$state/pids"
    "$@"
    grep -qF "ending what a previous run left running: vendor.left (pid $left)" "$said" ||
      fail "$* did not name what was left: $(cat "$said")"
    ! grep -q 'vendor.taken' "$said" || fail "$* took another process for a program"
    wait "$left" || status=$?
    [ "$status" -eq $((128 + 15)) ] || fail "$* did not end what was left (status $status)"
    kill -0 "$bystander" || fail "$* signalled a process it did not start"
    kill "$bystander"
    wait "$bystander" || true
    bystander=
  }
  stop_alone() { "$repo/scripts/run" stop > "$state/stop.out" 2>&1; }
  leftover "$state/stop.out" stop_alone
  leftover "$state/run.out" start_device
  stop_device

  # Records of another boot name nothing of this one: they go, and the bystander they name runs
  # on.
  sleep 600 &
  bystander=$!
  local fake=$work/fake/nuvex-device-1-1 cgroups record reason entry
  printf 'boot 0ther-boot 1 1\n%s vendor.other %s\n' "$bystander" "$(start_ticks "$bystander")" > "$state/pids"
  printf 'boot 0ther-boot 1 1\n%s\n' "$fake" > "$state/cgroup"
  "$repo/scripts/run" stop > "$state/stop.out" 2>&1 || fail "a stop failed on records of another boot: $(cat "$state/stop.out")"
  [ ! -e "$state/pids" ] && [ ! -e "$state/cgroup" ] || fail "records of another boot were kept"
  kill -0 "$bystander" || fail "a stop acted on a record of another boot"

  # Records that cannot be read or prove nothing: each is kept and not acted on, and the stop
  # fails saying why, and where (or as whom) it could be acted on. A plain folder, a link and
  # ".." are refused for what they are, a real cgroup elsewhere for where it is.
  mkdir -p "$fake" "$work/link"
  echo "$bystander" > "$fake/cgroup.procs"
  echo "populated 1" > "$fake/cgroup.events"
  local target=$fake
  if cgroups=$(cgroup_dir); then
    victim=$cgroups/nuvex-test-victim-$$
    mkdir -p "$victim/nuvex-device-1-1"
    echo "$bystander" > "$victim/nuvex-device-1-1/cgroup.procs"
    target=$victim/nuvex-device-1-1
  else
    echo "note: no cgroup can be made here: a cgroup elsewhere is not tried, and the link is to a folder"
  fi
  ln -s "$target" "$work/link/nuvex-device-1-1"
  local refused=(
    "pids|$bystander vendor.other $(start_ticks "$bystander")|$state/pids is not a record of a device"
    "pids|/|cannot read $state/pids: Is a directory"
    "cgroup|boot $boot 1 1
$fake|$state/cgroup names $fake, which is not a cgroup2 directory: not acted on; remove it once nothing it names runs"
    "cgroup|boot $boot 1 1
$work/link/nuvex-device-1-1|$state/cgroup names $work/link/nuvex-device-1-1, which is reached through a link"
    "cgroup|boot $boot 1 1
$work/fake/../fake/nuvex-device-1-1|$state/cgroup names $work/fake/../fake/nuvex-device-1-1, which is named with \"..\"")
  [ -z "$victim" ] || refused+=("cgroup|boot $boot 1 1
$victim/nuvex-device-1-1|$state/cgroup names $victim/nuvex-device-1-1, which is not a cgroup below this process's own ($cgroups): not acted on; run the stop from a process of the cgroup $victim")
  for entry in "${refused[@]}"; do
    IFS='|' read -r -d '' name record reason <<< "$entry" || true
    reason=${reason%$'\n'}
    if [ "$record" = / ]; then mkdir "$state/$name"; else echo "$record" > "$state/$name"; fi
    if "$repo/scripts/run" stop > "$state/stop.out" 2>&1; then fail "a stop passed over a record it could not act on: $record"; fi
    grep -qF "$reason" "$state/stop.out" || fail "the stop did not say why it left $state/$name alone: $(cat "$state/stop.out")"
    ! grep -q 'no simulated device is running' "$state/stop.out" || fail "the stop said no device runs"
    [ -e "$state/$name" ] || fail "a record the stop did not act on was dropped: $record"
    kill -0 "$bystander" || fail "a stop acted on a record that proves nothing: $record"
    rm -rf "${state:?}/$name"
  done
  kill "$bystander"
  wait "$bystander" || true
  bystander=

  # What another user's stop may not end: named with the user to end it as; the stop fails.
  if nobody_can_run; then
    sleep 600 &
    bystander=$!
    printf 'boot %s 1 1\n%s vendor.other %s\n' "$boot" "$bystander" "$(start_ticks "$bystander")" > "$state/pids"
    if as_other "$repo/scripts/run" stop > "$state/stop.out" 2>&1; then fail "a stop that could not end another user's process passed"; fi
    grep -qF "still runs: vendor.other (pid $bystander), of user root: cannot end it: Operation not permitted; end it as root" \
      "$state/stop.out" || fail "the stop did not name whom to end it as: $(cat "$state/stop.out")"
    ! grep -q 'no simulated device is running' "$state/stop.out" || fail "the stop said no device runs"
    kill "$bystander"
    wait "$bystander" || true
    bystander=
    rm -f "$state/pids"
  fi
  [ -z "$victim" ] || { eventually rmdir "$victim/nuvex-device-1-1" "$victim" || fail "cannot remove $victim"; }
  victim=
}

# Suspended as Ctrl-Z suspends a device (the supervisor takes SIGTSTP and suspends its
# programs and itself): a stop returns, and nothing of it runs on.
suspended_device() {
  local all supervisor
  start_device
  supervisor=$(supervisor_pid)
  all="$(programs)
$supervisor supervisor $(start_ticks "$supervisor")"
  kill -TSTP "$supervisor"
  eventually all_stopped "$all" || fail "the device was not suspended: $all"
  timeout 120 "$repo/scripts/run" stop > "$state/stop.out" 2>&1 ||
    fail "the stop of a suspended device did not return: $(cat "$state/stop.out")"
  grep -q 'simulated device stopped' "$state/stop.out" || fail "stop did not report"
  wait "$runner" || fail "a suspended device stopped with a failure"
  runner=
  eventually none_runs "$all" || fail "processes of a suspended device outlived its stop: $all"
}

# The cgroup v2 directory this process is in (the supervisor makes its own below it), where a
# directory can be made there.
cgroup_dir() {
  local mount own dir
  mount=$(awk '{ for (i = 7; i < NF; i++) if ($i == "-") { if ($(i + 1) == "cgroup2") print $5; break } }' \
    /proc/self/mountinfo | head -n 1)
  own=$(sed -n 's/^0:://p' /proc/self/cgroup)
  [ -n "$mount" ] && [ -n "$own" ] || return 1
  dir=$mount${own%/}
  mkdir "$dir/nuvex-test-$$" 2>/dev/null && rmdir "$dir/nuvex-test-$$" && echo "$dir"
}

# A program that starts a child of its own (a wrapper script, a program that forks): the child
# ends with the device when it is stopped, and when its supervisor is killed with kill -9. Where
# a cgroup can be made, so does a daemon it starts in a session of its own (setsid), which its
# process group no longer holds; and the device leaves no cgroup behind.
forking_program() {
  local own=$work/out program child daemon pid status cgroups sup
  mkdir "$own"
  cgroups=$(cgroup_dir) || echo "note: no cgroup can be made here: what the programs start is found as adopted"
  for program in supervisor hwservicemanager lshal vendor.nuvex.hardware.rpmh@1.0-service; do
    ln -s "$out/$program" "$own/$program"
  done
  # The daemon is deaf to SIGTERM unless told to hear it.
  cat > "$own/forking-service" <<EOF
#!/bin/sh
([ -n "\${DAEMON_HEARS_TERM:-}" ] || trap '' TERM; exec setsid sleep 600 < /dev/null > /dev/null 2>&1) &
echo "daemon \$!"
sleep 600 &
echo "child \$!"
exec "$out/vendor.nuvex.hardware.performance@1.0-service"
EOF
  chmod +x "$own/forking-service"
  { echo "forking-service vendor.nuvex.hardware.performance@1.0::IPerformance default"
    grep '^vendor\.nuvex\.hardware\.rpmh@1\.0-service ' "$services"; } > "$work/forking.txt"
  children_logged() { [ "$(grep -c '^child ' "$state/logs/forking-service.log")" -ge "$1" ]; }
  # The child of the program's start number $1 (default the first), as started.
  child_of_program() {
    eventually children_logged "${1:-1}" || fail "the program told of no child"
    child=$(sed -n 's/^child \([0-9]*\)$/\1/p' "$state/logs/forking-service.log" | tail -n 1)
    kill -0 "$child" || fail "the program's child does not run"
    child=$(as_started "$child")
    daemon=$(sed -n 's/^daemon \([0-9]*\)$/\1/p' "$state/logs/forking-service.log" | tail -n 1)
    daemon=$(as_started "$daemon")
    daemons+="$daemon"$'\n'
    pid=${daemon%% *}
    [ "$(stat_of "$pid" 3)" = "$pid" ] ||
      fail "the daemon did not leave its program's process group"
    [ -z "$cgroups" ] || grep -q "/nuvex-device-$(supervisor_pid)-[0-9]*/[0-9]*\$" "/proc/$pid/cgroup" ||
      fail "the program's daemon is not in a cgroup of the device: $(cat "/proc/$pid/cgroup")"
    child="$child
$daemon"
  }
  # Whether no cgroup of supervisor $1 is left.
  no_cgroup_of() { [ -z "$cgroups" ] || ! compgen -G "$cgroups/nuvex-device-$1-*" > /dev/null; }

  NUVEX_RUN_BUILD=$own NUVEX_RUN_SERVICES=$work/forking.txt start_device
  child_of_program
  # A program that ends takes what it started with it.
  kill -KILL "$(pid_of forking-service)"
  eventually none_runs "$child" || fail "the child of a program outlived the program: $child"
  child_of_program 2
  sup=$(supervisor_pid)
  # The ended program's cgroup is removed once empty: one a program, however often restarted.
  program_cgroups() { [ "$(find "$cgroups/nuvex-device-$sup-"* -mindepth 1 -type d | wc -l)" -eq 3 ]; }
  [ -z "$cgroups" ] || eventually program_cgroups ||
    fail "cgroups of ended programs are left: $(ls "$cgroups/nuvex-device-$sup-"*)"
  stop_device
  eventually none_runs "$child" || fail "the child of a program outlived the stop: $child"
  no_cgroup_of "$sup" || fail "the stop left cgroups: $(ls -d "$cgroups/nuvex-device-$sup-"*)"

  # The runner, which became the supervisor, killed with kill -9: its keeper ends what the
  # programs started.
  NUVEX_RUN_BUILD=$own NUVEX_RUN_SERVICES=$work/forking.txt start_device
  child_of_program
  sup=$(supervisor_pid)
  kill -KILL "$sup"
  status=0
  { wait "$runner" || status=$?; } 2>/dev/null
  runner=
  [ "$status" -eq $((128 + 9)) ] || fail "a device whose supervisor was killed ended with status $status"
  eventually none_runs "$child" || fail "the child of a program outlived its supervisor: $child"
  said "^the device's supervisor ended without stopping it: ending what its programs started: " ||
    fail "no word of the supervisor's end"
  eventually no_cgroup_of "$sup" || fail "cgroups outlived their supervisor: $(ls -d "$cgroups/nuvex-device-$sup-"*)"

  # The job suspended and killed with kill -9, as `kill -9 %1` in a terminal kills it (the
  # runner in a process group of its own, with what it started there): what the programs
  # started is gone with no stop or start, and no cgroup is left.
  NUVEX_RUN_BUILD=$own NUVEX_RUN_SERVICES=$work/forking.txt start_device setsid
  child_of_program
  sup=$(supervisor_pid)
  local all
  all="$(programs)
$child"
  kill -TSTP "$sup"
  eventually all_stopped "$(programs)" || fail "the device was not suspended"
  kill -KILL -- "-$runner"
  { wait "$runner" || true; } 2>/dev/null
  runner=
  eventually none_runs "$all" || fail "the job's kill -9 left what the device started: $all"
  eventually no_cgroup_of "$sup" || fail "the job's kill -9 left cgroups: $(ls -d "$cgroups/nuvex-device-$sup-"*)"

  # The keeper killed: the device says what that costs. Then the supervisor killed too: the
  # child runs on until a stop ends what the records prove.
  NUVEX_RUN_BUILD=$own NUVEX_RUN_SERVICES=$work/forking.txt start_device
  child_of_program
  sup=$(supervisor_pid)
  local keeper= pid
  for pid in $(cat "/proc/$sup/task/$sup/children"); do
    [ "$(cat "/proc/$pid/comm" 2> /dev/null)" != device-keeper ] || keeper=$pid
  done
  [ -n "$keeper" ] || fail "the supervisor has no keeper"
  kill -KILL "$keeper"
  eventually said "^the device's keeper \\(pid $keeper\\) was killed by signal 9: should this supervisor now be killed, what its programs started would run on until a start or stop of \\Q$state\\E ends it\$" ||
    fail "no word of the keeper's end"
  kill -KILL "$sup"
  { wait "$runner" || true; } 2>/dev/null
  runner=
  NUVEX_RUN_BUILD=$own "$repo/scripts/run" stop > "$state/stop.out" 2>&1 ||
    fail "the stop failed: $(cat "$state/stop.out")"
  grep -qF "ending what a previous run left running: a process of forking-service (pid ${child%% *})" \
    "$state/stop.out" || fail "the stop did not name the child: $(cat "$state/stop.out")"
  eventually none_runs "$child" || fail "the child of a program outlived the stop: $child"
  no_cgroup_of "$sup" || fail "the stop left cgroups: $(ls -d "$cgroups/nuvex-device-$sup-"*)"
}


# Another user: its stop of root's device fails and says whose the device is, and the device runs
# on; its start on root's state fails naming the state; its own device, on its own state, runs
# (saying so where no cgroup can be made) and stops, what its program started outside its process
# group (the daemon) with it.
other_user() {
  nobody_can_run || return 0
  start_device
  if as_other "$repo/scripts/run" stop > "$state/stop.out" 2>&1; then
    fail "another user's stop of root's device succeeded: $(cat "$state/stop.out")"
  fi
  grep -qF "its supervisor (pid $runner) is root's, and this user (nobody) may not signal it" "$state/stop.out" ||
    fail "another user's stop did not say whose the device is: $(cat "$state/stop.out")"
  ! grep -q 'simulated device stopped' "$state/stop.out" || fail "another user's stop said the device stopped"
  running || fail "another user's stop ended the device"
  if as_other "$repo/scripts/run" > "$state/second.out" 2>&1; then fail "another user's start on root's state succeeded"; fi
  grep -qF "cannot use the state directory $state: this user (nobody) may not write it (it is root's)" "$state/second.out" ||
    fail "another user's start did not name the state: $(cat "$state/second.out")"
  stop_device

  local other=$work/other daemon
  mkdir "$other"
  chown nobody "$other"
  # Its daemon hears SIGTERM: one that does not is killed past the stop's bound, as the
  # supervisor's own tests show.
  NUVEX_RUN_STATE=$other NUVEX_RUN_BUILD=$work/out NUVEX_RUN_SERVICES=$work/forking.txt DAEMON_HEARS_TERM=1 \
    as_other "$repo/scripts/run" > "$work/other.out" 2>&1 &
  runner=$!
  other_ready() { grep -q '^ready' "$work/other.out" || ended; }
  eventually other_ready
  grep -q '^ready' "$work/other.out" || fail "another user's device is not ready: $(cat "$work/other.out")"
  [ -e "$other/cgroup" ] || grep -qF "no cgroup can be made for the device's programs" "$work/other.out" ||
    fail "no word of the missing cgroup: $(cat "$work/other.out")"
  daemon_told() { grep -q '^daemon ' "$other/logs/forking-service.log"; }
  eventually daemon_told || fail "the program told of no daemon"
  daemon=$(as_started "$(sed -n 's/^daemon \([0-9]*\)$/\1/p' "$other/logs/forking-service.log")")
  daemons+="$daemon"$'\n'
  NUVEX_RUN_STATE=$other as_other "$repo/scripts/run" stop > "$work/other-stop.out" 2>&1 ||
    fail "another user's stop of its own device failed: $(cat "$work/other-stop.out")"
  grep -q 'simulated device stopped' "$work/other-stop.out" || fail "another user's stop did not report"
  wait "$runner" || fail "another user's device ended with a failure"
  runner=
  none_runs "$daemon" || fail "the daemon of another user's program outlived the stop: $daemon"
}

# A service manager or a program marked @critical that cannot be started (a file without the
# execute bit) ends the start at once, naming it and why, as does a manager that never serves,
# at its deadline; a program that is not critical is told once as not started (a directory as
# one), and the device serves on.
cannot_start() {
  local own=$work/unrunnable program status name
  mkdir "$own"
  for program in supervisor lshal vendor.nuvex.hardware.rpmh@1.0-service vendor.nuvex.hardware.performance@1.0-service; do
    ln -s "$out/$program" "$own/$program"
  done
  : > "$own/not-executable"
  mkdir "$own/a-directory"
  { cat "$work/two.txt"; echo "not-executable - -"; echo "a-directory - -"; } > "$work/optional.txt"
  { cat "$work/two.txt"; echo "not-executable - - @critical"; } > "$work/critical.txt"
  ln -s "$out/hwservicemanager" "$own/hwservicemanager"
  NUVEX_RUN_BUILD=$own NUVEX_RUN_SERVICES=$work/optional.txt start_device
  grep -qxF "not started: not-executable: cannot run $own/not-executable: Permission denied (tried again every 5s)" \
    "$state/run.out" || fail "the program that cannot be started was not told"
  grep -qxF "not started: a-directory: cannot run $own/a-directory: it is a directory (tried again every 5s)" \
    "$state/run.out" || fail "a directory was not said to be one"
  ! grep -q 'not built' "$state/run.out" || fail "a program that is there was said not built"
  stop_device

  for name in not-executable hwservicemanager; do
    if [ "$name" = hwservicemanager ]; then
      rm "$own/hwservicemanager"
      : > "$own/hwservicemanager"
    fi
    status=0
    NUVEX_RUN_BUILD=$own NUVEX_RUN_SERVICES=$work/critical.txt timeout 120 "$repo/scripts/run" > "$state/run.out" 2>&1 ||
      status=$?
    [ "$status" -eq 1 ] || fail "a start without $name ended with status $status"
    grep -qxF "cannot start $name: cannot run $own/$name: Permission denied; the device cannot run without it: stopping it" \
      "$state/run.out" || fail "the start did not say why $name cannot be started"
    ! grep -q '^ready' "$state/run.out" || fail "a start without $name said it was ready"
    [ ! -e "$state/pids" ] || fail "programs are named after the start failed: $(cat "$state/pids")"
  done

  # A service manager that never serves.
  printf '#!/bin/sh\nexec sleep 600\n' > "$own/hwservicemanager"
  chmod +x "$own/hwservicemanager"
  status=0
  NUVEX_RUN_TIMEOUT=1 NUVEX_RUN_BUILD=$own timeout 120 "$repo/scripts/run" > "$state/run.out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "a start whose manager never served ended with status $status"
  grep -qxF "the service manager did not serve within 1s (see $state/logs/hwservicemanager.log): stopping the device" \
    "$state/run.out" || fail "the start did not say its manager did not serve: $(cat "$state/run.out")"
  ! grep -q '^ready' "$state/run.out" || fail "a start whose manager never served said it was ready"
}

# Without its service manager the device stops, and says why.
manager_ends() {
  local all status=0
  start_device
  all=$(programs)
  kill -KILL "$(pid_of hwservicemanager)"
  wait "$runner" || status=$?
  runner=
  [ "$status" -ne 0 ] || fail "a device without its manager ended as if stopped"
  grep -q 'cannot run without hwservicemanager' "$state/run.out" || fail "no word of the manager"
  eventually none_runs "$all" || fail "programs outlived the device: $all"
  [ ! -e "$state/run.pid" ] || fail "pid file left behind"
}

full_device
settings
stop_while_starting
# From here on, a device of two services.
grep -E '^vendor\.nuvex\.hardware\.(performance|rpmh)@1\.0-service ' "$services" > "$work/two.txt"
export NUVEX_RUN_SERVICES=$work/two.txt
killed_runner
leftovers
suspended_device
forking_program
other_user
manager_ends
cannot_start
echo "1 passed, 0 failed ($started service programs)"
