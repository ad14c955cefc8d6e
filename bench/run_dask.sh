#!/usr/bin/env bash
# veskel-dask on one machine against what a user would do without it, on the same .gz files:
# a shell loop of veskel runs, GNU parallel -j8 of them, and the driver with local:N or with a
# real Dask cluster of N tcp workers. Each round runs every contender once, in turns; the medians
# of wall and CPU time (user + system, the children included) over the rounds are printed. Every
# contender writes veskel's output without the byte-order mark into a fresh folder.
#
#   bench/run_dask.sh VESKEL [FILES] [SIZE] [ROUNDS] [WORKERS...]
#
# FILES (default 24) logs of SIZE (default 24M) text each are made with generate_log.py and
# compressed with gzip -1. WORKERS are the drivers to try (default 4 8): N or local:N for
# --scheduler local:N; tcp:N for N "dask worker" processes (--nthreads 1 each, no nanny) on
# 127.0.0.1 of one "dask scheduler" that the script starts on a free port. The tcp workers are
# started before their turn and stopped after it, so their start is not timed; their CPU time
# (theirs and their veskel runs', from /proc) is added to the driver's. Needs /usr/bin/time,
# parallel and /usr/bin/python3 with python3-distributed (and its dask command for tcp:N).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
veskel=$(cd "$(dirname "${1:?usage: run_dask.sh VESKEL [FILES] [SIZE] [ROUNDS] [WORKERS...]}")" &&
  pwd)/$(basename "$1")
files=${2:-24} size=${3:-24M} rounds=${4:-3}
shift $(($# < 4 ? $# : 4))
workers=("$@")
[ ${#workers[@]} -gt 0 ] || workers=(4 8)
driver=$here/../contrib/dask/anonymise.py
work=$(mktemp -d "${TMPDIR:-/tmp}/pellamy-dask-bench.XXXXXX")
scheduler_pid='' worker_pids=()
stop_workers() {
  local pid
  for pid in "${worker_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${worker_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  worker_pids=()
}
finish() {
  stop_workers
  if [ -n "$scheduler_pid" ]; then
    kill -TERM "$scheduler_pid" 2>/dev/null || true
    wait "$scheduler_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
cd "$work"
mkdir logs
# Three files at a time: the generator takes about 10 s for 48M.
# shellcheck disable=SC2016  # expanded by the sh of each file
seq 1 "$files" | xargs -P 3 -I '{}' sh -c '
  /usr/bin/python3 "$1/generate_log.py" "$2" "logs/access.log.$3" --seed "$3" &&
    gzip -1 "logs/access.log.$3"' sh "$here" "$size" '{}'
head -c 32 /dev/urandom >key
chmod 600 key
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "$files files, $(du -sh logs | cut -f1) of gzip, $size of text each; $(nproc) cores;" \
  "load average $(load) at the start"

loop() {
  local f
  for f in logs/*.gz; do
    "$veskel" -q --NoBom -k=key "$f" "out/$(basename "$f" .gz).anon"
  done
}
with_parallel() {
  parallel -j8 "'$veskel' -q --NoBom -k=key {} out/{/.}.anon" ::: logs/*.gz
}
with_driver() {
  local scheduler=$1
  if [[ $scheduler == tcp:* ]]; then scheduler=$address; fi
  /usr/bin/python3 "$driver" --scheduler "$scheduler" --key key --veskel "$veskel" --out out \
    logs/*.gz >/dev/null
}
export -f loop with_parallel with_driver
export veskel driver

# The cluster of the tcp:N contenders: one scheduler for the whole run, N workers for each turn.
address=
start_scheduler() {
  local port
  port=$(/usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
  address=tcp://127.0.0.1:$port
  dask scheduler --host 127.0.0.1 --port "$port" --no-dashboard >>scheduler.log 2>&1 &
  scheduler_pid=$!
  export address
}
# start_workers N: N workers, and a wait until the scheduler counts exactly N.
start_workers() {
  local n
  for n in $(seq 1 "$1"); do
    dask worker "$address" --no-nanny --nthreads 1 --no-dashboard >>"workers.log" 2>&1 &
    worker_pids+=($!)
  done
  /usr/bin/python3 - "$address" "$1" <<'PYTHON' || { cat scheduler.log workers.log >&2; exit 1; }
import sys, time
from distributed import Client

client = Client(sys.argv[1], timeout="30s")
deadline = time.monotonic() + 120
while len(client.scheduler_info()["workers"]) != int(sys.argv[2]):
    if time.monotonic() > deadline:
        sys.exit(f"the scheduler does not count {sys.argv[2]} workers")
    time.sleep(0.2)
client.close()
PYTHON
}
# cpu_of PID...: seconds of CPU the processes and their reaped children used so far.
cpu_of() {
  local pid fields total=0
  for pid in "$@"; do
    read -ra fields <"/proc/$pid/stat"
    # utime, stime, cutime, cstime; the name (field 2) holds no space for these processes.
    total=$((total + fields[13] + fields[14] + fields[15] + fields[16]))
  done
  echo "scale=2; $total / $(getconf CLK_TCK)" | bc
}

contenders=("loop" "with_parallel")
for n in "${workers[@]}"; do
  case $n in
    tcp:*) [ -n "$address" ] || start_scheduler ;;
    local:*) ;;
    *) n=local:$n ;;
  esac
  contenders+=("with_driver $n")
done
declare -A walls cpus
for _ in $(seq 1 "$rounds"); do
  for contender in "${contenders[@]}"; do
    rm -rf out && mkdir out
    extra=0
    if [[ $contender == *tcp:* ]]; then
      start_workers "${contender##*tcp:}"
      extra=$(cpu_of "${worker_pids[@]}")
    fi
    measured=$({ /usr/bin/time -f '%e %U %S' bash -c "$contender" >/dev/null; } 2>&1 | tail -n 1)
    read -r wall user system <<<"$measured"
    if [[ $contender == *tcp:* ]]; then
      extra=$(echo "$(cpu_of "${worker_pids[@]}") - $extra" | bc)
      stop_workers
    fi
    walls[$contender]+="$wall "
    cpus[$contender]+="$(echo "$user + $system + $extra" | bc) "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
loop_wall=$(median <<<"${walls[loop]}") loop_cpu=$(median <<<"${cpus[loop]}")
printf '%-18s %8s %8s %10s %10s\n' contender wall_s cpu_s speed cpu/loop
for contender in "${contenders[@]}"; do
  wall=$(median <<<"${walls[$contender]}") cpu=$(median <<<"${cpus[$contender]}")
  printf '%-18s %8s %8s %9.2fx %9.2fx\n' "${contender/with_/}" "$wall" "$cpu" \
    "$(echo "$loop_wall / $wall" | bc -l)" "$(echo "$cpu / $loop_cpu" | bc -l)"
done
echo "load average $(load) at the end"
