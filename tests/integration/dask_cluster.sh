#!/usr/bin/env bash
# contrib/dask/anonymise.py (veskel-dask) on a real Dask cluster (a LocalCluster of worker
# processes, or a dask scheduler with dask worker processes):
#
#   dask_cluster.sh fleet VESKEL DRIVER           three servers' rotations through local:3; every
#                                                 output equals veskel -k=KEY FILE - run here; the
#                                                 manifest lists every file; a re-run skips them
#                                                 all but the one input that changed
#   dask_cluster.sh killed-worker VESKEL DRIVER   the dask worker that runs one task is killed (SIGKILL)
#                                                 during it: Dask runs the task again elsewhere, the
#                                                 outputs are complete, no temporary file is left
#   dask_cluster.sh damaged VESKEL DRIVER         a damaged .gz among the inputs: it fails with
#                                                 veskel's error line and leaves no output, the
#                                                 others succeed, the status is 1
#   dask_cluster.sh cluster VESKEL DRIVER         a real "dask scheduler" and two "dask worker"
#                                                 processes: a worker killed during a task, then
#                                                 the scheduler: one line per unfinished file
#                                                 ("scheduler lost"), no traceback; the re-run
#                                                 (DASK_SCHEDULER_ADDRESS) completes every output
#   dask_cluster.sh other-key VESKEL DRIVER       one of two real workers holds another key file
#                                                 (-k, --Encrypt, --Prefix in turn): its files
#                                                 fail, their earlier outputs are removed
#   dask_cluster.sh refused VESKEL DRIVER         arguments and key files that do not fit: status
#                                                 2 with veskel's own reason, nothing created
#   dask_cluster.sh tracked VESKEL DRIVER         a key file's new bytes (-k, --Encrypt, --Prefix)
#                                                 or another --keep or --rotate: a re-run does the
#                                                 files again, as veskel writes them with those
#
# The driver runs with a Python that has Dask's distributed (Debian's python3-distributed is for
# /usr/bin/python3); without one the test is skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

usage='usage: dask_cluster.sh fleet|killed-worker|damaged|cluster|other-key|refused|tracked VESKEL DRIVER'
scenario=${1:?$usage}
veskel=$(cd "$(dirname "${2:?$usage}")" && pwd)/$(basename "$2")
driver=$(cd "$(dirname "${3:?$usage}")" && pwd)/$(basename "$3")
require_programs gzip "$veskel"
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import distributed' >/dev/null 2>&1; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || skip "no python3 with Dask's distributed (apt-get install python3-distributed)"
require_veskel_features "$veskel"

make_scratch dask
cd "$scratch"
write_key_file key

# log FILE SEED LINES: an access log of LINES lines, some with CR LF, non-ASCII text and IPv6.
log() {
  "$python" - "$@" <<'PYTHON'
import random, sys

path, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
addresses = ["192.0.2.1", "198.51.100.23", "2001:db8::1", "203.0.113.200", "m\u00fcnchen.example"]
with open(path, "wb") as out:
    for n in range(count):
        line = (f'{rng.choice(addresses)} - - [0{seed % 9 + 1}/Mar/2026:10:{n % 60:02d}:00 +0100] '
                f'"GET /caf\u00e9/{seed}/{n} HTTP/1.1" 200 {n} "-" "agent {seed}"')
        out.write(line.encode("utf-8") + (b"\r\n" if n % 7 == 3 else b"\n"))
PYTHON
}

# A server's log folder as logrotate leaves it: access.log.1 plain, access.log.2.gz on compressed.
server() {
  local folder=$1 seed=$2 rotations=$3 n
  mkdir -p "$folder"
  for n in $(seq 1 "$rotations"); do
    log "$folder/access.log.$n" $((seed * 100 + n)) $((20 + (seed * 37 + n * 11) % 90))
    [ "$n" -ge 2 ] && gzip -n "$folder/access.log.$n"
  done
  return 0
}

# Runs the driver with the given FILEs into out/ (its output in run.out and run.err, shown after
# it ended); its status in $status.
anonymise() {
  status=0
  "$python" "$driver" --scheduler local:3 --key key --veskel "$wrapper" --out out "$@" \
    </dev/null >run.out 2>run.err || status=$?
  show_run
}
show_run() {
  cat run.out
  cat run.err >&2
}

# expect_output FILE OUTPUT [SWITCH...]: OUTPUT holds, byte for byte, what veskel -k=key FILE -
# writes here (with the SWITCHes in place of -k=key when given).
expect_output() {
  local input=$1 output=$2
  shift 2
  [ $# -gt 0 ] || set -- -k=key
  "$veskel" "$@" "$input" - </dev/null >expected.out 2>expected.err ||
    fail "veskel $* $input - ended with status $? here: $(cat expected.err)"
  [ -f "$output" ] || fail "no output $output for $input"
  cmp "$output" expected.out || fail "$output is not what veskel $* $input - writes"
}

# No temporary file of a task is left in out/, only outputs and the manifest.
expect_no_leftovers() {
  local leftovers
  leftovers=$(find out -type f ! -name '*.anon' ! -name manifest.json)
  [ -z "$leftovers" ] || fail "left in the output folder: $(tr '\n' ' ' <<<"$leftovers")"
}

# check_manifest STATUS FILE...: the manifest has one entry for each FILE, each with the
# status STATUS ("ok": its output's line count and SHA-256 agree with the file; "failed": no
# output, an error line that says the data is damaged).
check_manifest() {
  "$python" - "$@" <<'PYTHON' || fail "the manifest does not describe the run"
import hashlib, json, os, sys

status, inputs = sys.argv[1], [os.path.abspath(path) for path in sys.argv[2:]]
entries = {entry["input"]: entry for entry in json.load(open("out/manifest.json"))["files"]}
for path in inputs:
    entry = entries.get(path)
    if entry is None:
        sys.exit(f"{path} is not in the manifest")
    if entry["status"] != status:
        sys.exit(f"{path}: status {entry['status']}, expected {status}: {entry}")
    output = os.path.join("out", entry["output"])
    if status == "ok":
        data = open(output, "rb").read()
        digest = hashlib.sha256(data).hexdigest()
        if entry["sha256"] != digest or entry["lines"] != data.count(b"\n"):
            sys.exit(f"{path}: the manifest's SHA-256 or line count is not that of {output}")
    elif os.path.lexists(output) or "is damaged" not in entry.get("error", ""):
        sys.exit(f"{path}: an output exists, or the error is not veskel's: {entry}")
print(f"manifest: {len(inputs)} entries with status {status}")
PYTHON
}

# write_key_files: the key files of the tests with several keys, each with an "other-" twin that
# holds other bytes (readable by their owner alone, as veskel wants them).
write_key_files() {
  printf 'another key of sixteen bytes or more' >other.key
  printf '0123456789abcdef' >encrypt.key
  printf 'fedcba9876543210' >other-encrypt.key
  printf '0123456789abcdefghijklmnopqrstuv' >prefix.key
  printf 'vutsrqponmlkjihgfedcba9876543210' >other-prefix.key
  chmod 600 key other.key encrypt.key other-encrypt.key prefix.key other-prefix.key
}

# start_cluster: a real "dask scheduler" on a free port (its address in scheduler.json) and two
# "dask worker" processes (no nanny: a killed worker stays dead; their ids in worker_pids).
cluster_pids=()
start_cluster() {
  local port
  port=$(free_port)
  rm -f scheduler.json
  "$dask" scheduler --host 127.0.0.1 --port "$port" --no-dashboard \
    --scheduler-file scheduler.json >>scheduler.log 2>&1 &
  scheduler_pid=$!
  cluster_pids+=("$scheduler_pid")
  wait_until test -s scheduler.json || fail "dask scheduler wrote no scheduler.json"
  address=tcp://127.0.0.1:$port
  worker_pids=()
  for _ in 1 2; do
    "$dask" worker "$address" --no-nanny --nthreads 1 --no-dashboard >>workers.log 2>&1 &
    cluster_pids+=($!)
    worker_pids+=($!)
  done
}
stop_cluster() {
  local pid
  for pid in "${cluster_pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${cluster_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  cluster_pids=()
}
dask=$(dirname "$python")/dask
[ -x "$dask" ] || dask=$(command -v dask 2>/dev/null) || dask=

wrapper=$veskel
case $scenario in
  fleet)
    for number in 1 2 3; do
      server "web$number" "$number" 4
    done
    inputs=(web*/access.log.*)
    # An output grants no one more than its input.
    chmod 640 web3/access.log.2.gz
    anonymise "${inputs[@]}"
    [ "$status" -eq 0 ] || fail "the driver ended with status $status"
    for input in "${inputs[@]}"; do
      expect_output "$input" "out/$(sed -E 's/\.gz$//' <<<"$input").anon"
    done
    mode=$(stat -c %a out/web3/access.log.2.anon)
    [ "$mode" = "$(printf '%o' $((0640 & ~$(umask))))" ] ||
      fail "the output of a 640 input has the mode $mode"
    [ "$(find out -name '*.anon' | wc -l)" -eq ${#inputs[@]} ] || fail "not one output per input"
    check_manifest ok "${inputs[@]}"
    expect_no_leftovers
    echo "fleet: ${#inputs[@]} files of 3 servers, each output as veskel writes it here"

    # Again, after one input has changed: that one is done again, the others are skipped.
    log web2/access.log.1 999 40
    cp -p out/web1/access.log.3.anon kept.anon
    anonymise "${inputs[@]}"
    [ "$status" -eq 0 ] || fail "the re-run ended with status $status"
    grep -qF "($((${#inputs[@]} - 1)) unchanged, skipped)" run.out ||
      fail "the re-run did not skip exactly the unchanged inputs"
    expect_output web2/access.log.1 out/web2/access.log.1.anon
    [ ! out/web1/access.log.3.anon -nt kept.anon ] ||
      fail "the re-run wrote an output whose input had not changed"
    check_manifest ok "${inputs[@]}"
    echo "re-run: the changed input done again, the others skipped"
    ;;

  killed-worker)
    for number in 1 2; do
      server "web$number" "$number" 3
    done
    inputs=(web*/access.log.*)
    # veskel behind a wrapper that holds up its first run on web2/access.log.3.gz until the test
    # has killed the worker process that started it (its parent) and says so with "release". The
    # held run ends with its worker: it never gets past the hold (no "released"), so it cannot
    # write a temporary file after the driver has cleared them.
    wrapper=$scratch/slow-veskel
    cat >"$wrapper" <<SCRIPT
#!/bin/sh
case "\$*" in
  */web2/access.log.3.gz*)
    echo run >>"$scratch/victim.runs"
    if mkdir "$scratch/held" 2>/dev/null; then
      echo "\$PPID" >"$scratch/worker.pid.tmp" && mv "$scratch/worker.pid.tmp" "$scratch/worker.pid"
      n=0
      while [ ! -e "$scratch/release" ] && [ \$n -lt 600 ]; do sleep 0.1; n=\$((n + 1)); done
      echo released >>"$scratch/victim.released"
    fi ;;
esac
exec "$veskel" "\$@"
SCRIPT
    chmod +x "$wrapper"
    # A real cluster: local:N runs its tasks in the driver's own process.
    [ -n "$dask" ] || skip "no dask command (python3-distributed)"
    on_exit 'stop_cluster'
    start_cluster
    "$python" "$driver" --scheduler "$address" --key key --veskel "$wrapper" --out out \
      "${inputs[@]}" </dev/null >run.out 2>run.err &
    driver_pid=$!
    on_exit "touch '$scratch/release'; kill $driver_pid 2>/dev/null"
    for _ in $(seq 1 600); do
      [ -e worker.pid ] && break
      kill -0 "$driver_pid" 2>/dev/null || fail "the driver ended before the held task started"
      sleep 0.1
    done
    [ -e worker.pid ] || fail "the held task did not start within 60 s"
    worker=$(cat worker.pid)
    kill -KILL "$worker"
    echo "killed worker process $worker during its task on web2/access.log.3.gz"
    touch release
    status=0
    wait "$driver_pid" || status=$?
    show_run
    [ "$status" -eq 0 ] || fail "the driver ended with status $status"
    [ "$(wc -l <victim.runs)" -ge 2 ] || fail "the killed task was not run again"
    [ ! -e victim.released ] || fail "the killed worker's veskel run went on after its worker"
    for input in "${inputs[@]}"; do
      expect_output "$input" "out/$(sed -E 's/\.gz$//' <<<"$input").anon"
    done
    check_manifest ok "${inputs[@]}"
    expect_no_leftovers
    echo "killed worker: the task ran again, every output complete, no temporary file left"
    ;;

  damaged)
    server web1 1 3
    # Thousands of lines, cut short in the middle of the compressed data: veskel writes the lines
    # before the damage, and none of them may stay.
    log web1/access.log.4 7 5000
    gzip -n web1/access.log.4
    half=$(($(stat -c %s web1/access.log.4.gz) / 2))
    head -c "$half" web1/access.log.4.gz >web1/access.log.4.gz.cut
    mv web1/access.log.4.gz.cut web1/access.log.4.gz
    good=(web1/access.log.1 web1/access.log.2.gz web1/access.log.3.gz)
    anonymise "${good[@]}" web1/access.log.4.gz
    [ "$status" -eq 1 ] || fail "the driver ended with status $status, not 1"
    grep -qF "web1/access.log.4.gz: status 1: Error: Compressed file" run.err ||
      fail "the failure is not listed on standard error with veskel's error line"
    [ ! -e out/access.log.4.anon ] || fail "the damaged file has an output"
    for input in "${good[@]}"; do
      expect_output "$input" "out/$(basename "$input" .gz).anon"
    done
    check_manifest ok "${good[@]}"
    check_manifest failed web1/access.log.4.gz
    expect_no_leftovers
    echo "damaged: the damaged file failed without output, the others are complete"
    ;;

  cluster)
    # A real cluster: "dask scheduler" and two "dask worker" processes (no nanny: a killed worker
    # stays dead). One held task's worker is killed, and then, while the next task is held, the
    # scheduler itself: the run ends with one line per unfinished file ("scheduler lost") and no
    # traceback; a re-run on a new scheduler completes, every output as veskel writes it here.
    [ -n "$dask" ] || skip "no dask command (python3-distributed)"
    for number in 1 2 3; do
      server "web$number" "$number" 3
    done
    inputs=(web*/access.log.*)
    wrapper=$scratch/slow-veskel
    cat >"$wrapper" <<SCRIPT
#!/bin/sh
# hold NAME: the first run on this file waits for "release-NAME", after noting its worker.
hold() {
  if mkdir "$scratch/held-\$1" 2>/dev/null; then
    echo "\$PPID" >"$scratch/worker-\$1.tmp" && mv "$scratch/worker-\$1.tmp" "$scratch/worker-\$1"
    n=0
    while [ ! -e "$scratch/release-\$1" ] && [ \$n -lt 600 ]; do sleep 0.1; n=\$((n + 1)); done
  fi
}
# The first run on web2/access.log.3.gz holds until its worker is killed; the first run on any
# file after that, until the scheduler is.
case "\$*" in
  */web2/access.log.3.gz*) [ -e "$scratch/held-worker" ] || hold worker ;;
esac
case "\$*" in
  *"$scratch/web"*) [ -e "$scratch/release-worker" ] && hold scheduler ;;
esac
exec "$veskel" "\$@"
SCRIPT
    chmod +x "$wrapper"
    on_exit 'touch "$scratch/release-worker" "$scratch/release-scheduler"; stop_cluster'
    start_cluster
    "$python" "$driver" --scheduler-file scheduler.json --key key --veskel "$wrapper" --out out \
      "${inputs[@]}" </dev/null >run.out 2>run.err &
    driver_pid=$!
    wait_until test -e worker-worker || fail "the first held task did not start"
    kill -KILL "$(cat worker-worker)"
    echo "killed the worker process $(cat worker-worker) during its task on web2/access.log.3.gz"
    touch release-worker
    wait_until test -e worker-scheduler || fail "the second held task did not start"
    kill -KILL "$scheduler_pid"
    echo "killed the scheduler during a task"
    touch release-scheduler
    status=0
    wait "$driver_pid" || status=$?
    show_run
    [ "$status" -eq 1 ] || fail "the driver ended with status $status after losing its scheduler"
    ! grep -q Traceback run.err || fail "the driver showed a traceback"
    grep -qE ': scheduler lost$' run.err ||
      fail "no unfinished file is named with the reason 'scheduler lost'"
    [ "$(grep -c ': scheduler lost$' run.err)" -eq "$(grep -c '^  ' run.err)" ] ||
      fail "a file failed for another reason than the lost scheduler"
    # A worker may still be at its task, and write its temporary file after the driver ended:
    # the re-run removes what is left.
    stop_cluster

    start_cluster
    status=0
    DASK_SCHEDULER_ADDRESS=$address "$python" "$driver" --key key --veskel "$veskel" --out out \
      "${inputs[@]}" </dev/null >run.out 2>run.err || status=$?
    show_run
    [ "$status" -eq 0 ] || fail "the re-run ended with status $status"
    for input in "${inputs[@]}"; do
      expect_output "$input" "out/$(sed -E 's/\.gz$//' <<<"$input").anon"
    done
    check_manifest ok "${inputs[@]}"
    expect_no_leftovers
    echo "cluster: a killed worker and a killed scheduler; the re-run completed every output"
    ;;

  other-key)
    # One of two real workers holds another key file, for each kind of key in turn: its files fail
    # with the reason, their outputs of an earlier run are removed, and only the other worker's
    # outputs count.
    [ -n "$dask" ] || skip "no dask command (python3-distributed)"
    for number in 1 2; do
      server "web$number" "$number" 4
    done
    inputs=(web*/access.log.*)
    write_key_files
    wrapper=$scratch/other-key-veskel
    cat >"$wrapper" <<SCRIPT
#!/bin/sh
# Runs of the worker named in other-worker get the argument on the second line of swap in place
# of the one on its first line.
if [ -e "$scratch/other-worker" ] && [ "\$PPID" = "\$(cat "$scratch/other-worker")" ]; then
  from=\$(sed -n 1p "$scratch/swap") to=\$(sed -n 2p "$scratch/swap")
  for argument do
    shift
    [ "\$argument" = "\$from" ] && argument=\$to
    set -- "\$@" "\$argument"
  done
fi
exec "$veskel" "\$@"
SCRIPT
    chmod +x "$wrapper"
    on_exit 'stop_cluster'
    start_cluster
    # driver's switches | veskel's argument on the other worker | what it gets there instead
    while IFS='|' read -r switches from to; do
      read -ra extra <<<"$switches"
      rm -f other-worker
      status=0
      "$python" "$driver" --scheduler "$address" --key key "${extra[@]}" --veskel "$wrapper" \
        --out out "${inputs[@]}" </dev/null >run.out 2>run.err || status=$?
      show_run
      [ "$status" -eq 0 ] || fail "$switches: the first run ended with status $status"
      printf '%s\n%s\n' "$from" "$to" >swap
      echo "${worker_pids[0]}" >other-worker
      status=0
      DASK_SCHEDULER_ADDRESS=$address "$python" "$driver" --key key "${extra[@]}" \
        --veskel "$wrapper" --out out "${inputs[@]}" </dev/null >run.out 2>run.err || status=$?
      show_run
      [ "$status" -eq 1 ] ||
        fail "$switches: the run with $to on a worker ended with status $status"
      failed=$(grep -c ': the key files on this worker differ from the checked ones$' run.err ||
        true)
      [ "$failed" -ge 1 ] || fail "$switches: no file failed for $to"
      [ "$(grep -c '^  ' run.err)" -eq "$failed" ] ||
        fail "$switches: a file failed for another reason"
      grep -qF "$((${#inputs[@]} - failed)) of ${#inputs[@]} files done" run.out ||
        fail "$switches: the summary counts outputs that were not made with the checked keys"
      expected=(-k="$scratch/key")
      [ "$from" = "-k=$scratch/key" ] || expected+=("$from")
      for input in "${inputs[@]}"; do
        output="out/$(sed -E 's/\.gz$//' <<<"$input").anon"
        if grep -qF "$scratch/$input: the key files" run.err; then
          [ ! -e "$output" ] || fail "$switches: $output of a worker with $to is still there"
        else
          expect_output "$input" "$output" "${expected[@]}"
        fi
      done
      expect_no_leftovers
      echo "other key ($to): $failed file(s) of that worker failed, their outputs removed"
    done <<TABLE
|-k=$scratch/key|-k=$scratch/other.key
--encrypt encrypt.key|--Encrypt=$scratch/encrypt.key|--Encrypt=$scratch/other-encrypt.key
--prefix prefix.key|--Prefix=$scratch/prefix.key|--Prefix=$scratch/other-prefix.key
TABLE
    ;;

  refused)
    # Whatever veskel would refuse ends the run before anything is submitted or created: status 2
    # and veskel's own reason, the first line it gives that is no warning, as the only line.
    server web1 1 2
    inputs=(web1/access.log.*)
    write_key_files
    printf '0123456789abcdef' >short.key
    printf '0123456789abcdef0123456789abcdef' >halves.key
    chmod 600 short.key halves.key
    # driver's switches | veskel's switches that give the reason
    while IFS='|' read -r switches veskel_switches; do
      read -ra extra <<<"$switches"
      read -ra said <<<"$veskel_switches"
      reason=$("$veskel" -q --NoBom "${said[@]}" - - </dev/null 2>&1 | grep -v '^Warning:' |
        head -n 1 || true)
      [ -n "$reason" ] || fail "veskel $veskel_switches gives no reason here"
      status=0
      "$python" "$driver" --scheduler local:2 "${extra[@]}" --veskel "$veskel" --out out \
        "${inputs[@]}" </dev/null >run.out 2>run.err || status=$?
      show_run
      [ "$status" -eq 2 ] || fail "$switches: status $status, not 2"
      [ "$(cat run.err)" = "veskel-dask: $reason" ] ||
        fail "$switches: not veskel's reason alone ($reason)"
      [ ! -e out ] || fail "$switches: the output folder was made"
    done <<TABLE
--key missing.key|-k=missing.key
--key key --format bogus|-k=key --Format=bogus
--key key --mask 33|-k=key --Mask=33
--key key --encrypt missing.key|-k=key --Encrypt=missing.key
--key key --encrypt prefix.key|-k=key --Encrypt=prefix.key
--key key --prefix missing.key|-k=key --Prefix=missing.key
--key key --prefix short.key|-k=key --Prefix=short.key
--key key --prefix halves.key|-k=key --Prefix=halves.key
--key key --keep bogus|-k=key --Keep=bogus
--key key --keep 10.0.0.0/33|-k=key --Keep=10.0.0.0/33
--key key --rotate week|-k=key --Rotate=week
TABLE
    status=0
    "$python" "$driver" --scheduler local:2 --key key --encrypt encrypt.key --prefix prefix.key \
      --veskel "$veskel" --out out "${inputs[@]}" </dev/null >run.out 2>run.err || status=$?
    show_run
    { [ "$status" -eq 2 ] && grep -qF 'not allowed with argument' run.err; } ||
      fail "--encrypt and --prefix together were not refused with status 2"
    [ ! -e out ] || fail "the output folder was made"
    echo "refused: every unfit argument and key file with status 2 and veskel's reason"
    ;;

  tracked)
    # Each row runs the driver after the change it names: both files are done again, as veskel
    # writes them with those switches; a run after that skips both.
    server web1 1 2
    inputs=(web1/access.log.1 web1/access.log.2.gz)
    write_key_files
    # new_bytes FILE: other bytes of the same length in FILE.
    new_bytes() {
      tr 'a-z0-9' 'b-za1-90' <"$1" >"$1.new"
      chmod 600 "$1.new"
      mv "$1.new" "$1"
    }
    # key file given new bytes (or none) | driver's switches | veskel's switches
    while IFS='|' read -r changed switches veskel_switches; do
      [ -z "$changed" ] || new_bytes "$changed"
      read -ra extra <<<"$switches"
      read -ra expected <<<"$veskel_switches"
      anonymise "${extra[@]}" "${inputs[@]}"
      [ "$status" -eq 0 ] || fail "$changed $switches: the driver ended with status $status"
      grep -qF "(0 unchanged, skipped)" run.out ||
        fail "$changed $switches: a file was skipped, not done again"
      expect_output web1/access.log.1 out/access.log.1.anon -k=key "${expected[@]}"
      expect_output web1/access.log.2.gz out/access.log.2.anon -k=key "${expected[@]}"
      check_manifest ok "${inputs[@]}"
      anonymise "${extra[@]}" "${inputs[@]}"
      grep -qF "(2 unchanged, skipped)" run.out || fail "$changed $switches: the re-run did work"
      echo "tracked: ${changed:+new bytes in $changed, }$switches: done again, then skipped"
    done <<TABLE
|--prefix prefix.key|--Prefix=prefix.key
prefix.key|--prefix prefix.key|--Prefix=prefix.key
|--prefix prefix.key --keep documentation|--Prefix=prefix.key --Keep=documentation
|--prefix prefix.key --keep documentation,private|--Prefix=prefix.key --Keep=documentation,private
|--prefix prefix.key --rotate day|--Prefix=prefix.key --Rotate=day
key|--prefix prefix.key --rotate day|--Prefix=prefix.key --Rotate=day
|--encrypt encrypt.key|--Encrypt=encrypt.key
encrypt.key|--encrypt encrypt.key|--Encrypt=encrypt.key
|--mask 16|--Mask=16
|--mask 16 --format common|--Mask=16 --Format=common
TABLE
    ;;
  *) fail "$usage" ;;
esac
