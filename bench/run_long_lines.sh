#!/usr/bin/env bash
# veskel on one long line in each layout: the peak memory against the line's size, and how soon
# a stop signal ends the run.
#
#   bench/run_long_lines.sh [SIZE]
#
# SIZE (default 200M) is the length of the line. For each layout the script writes a log of one
# line of that length in the shape that costs the layout most: a long client word (common), a
# long virtual host (vhost), a long X-Forwarded-For list (xff), a long "[client ...]" field
# (error), a long c-ip field after its "#Fields:" directive (w3c), and for any both a line of
# addresses between blanks and one run of "192.0.2.1:" repeated, which the address finder must
# take in one pass. It then runs veskel -f LAYOUT on it once to the end (wall time, peak RSS with
# GNU time) and once more with SIGINT sent at STOP_AT (default 0.6) of that run's time, and prints
# the time from the signal to the end of the process. The base is the peak RSS of a run on a
# one-line log; "x line" is (peak - base) / line, which should stay at most 1.3, and the stop
# should end the run within 0.5 s. A run that takes longer than TIMEOUT seconds (default 120) is
# ended with SIGKILL and shown as such. veskel is built in build/bench (the "bench" preset) unless
# VESKEL names an executable; the logs go to a temporary directory under $TMPDIR (or /tmp), which
# is removed at the end (about 3 times SIZE for each layout in turn).
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$bench_dir/common.sh"

read_arguments -- "$@"
if (($# == 0)); then size=200M; fi
stop_at=${STOP_AT:-0.6}
timeout_s=${TIMEOUT:-120}

need_tools python3 awk timeout
bytes=$(size_bytes "$size")
veskel=$(build_tool veskel "${VESKEL:-}")

work=$(mktemp -d "${TMPDIR:-/tmp}/veskel-long-lines.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

echo "== veskel on one line of $size in each layout"
machine_summary
echo "veskel:  $veskel"
echo

# write_line SHAPE FILE: the log of one line of about $bytes bytes in the given shape.
write_line() {
  "$python" - "$1" "$bytes" "$2" <<'EOF'
import sys
shape, size, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def repeat(unit):
    return (unit * (size // len(unit) + 1))[:size]
access = b' - - [10/Oct/2026:13:55:36 +0000] "GET / HTTP/1.1" 200 5\n'
fields = b'#Fields: date time c-ip cs-method cs-uri-stem sc-status\n'
lines = {
    'common': repeat(b'a') + access,
    'vhost': repeat(b'a') + b':80 192.0.2.1' + access,
    'xff': b'"' + repeat(b'192.0.2.1, ') + b'192.0.2.1" 10.0.0.1' + access,
    'error': b'[Sat Oct 10 13:55:36.123456 2026] [core:error] [pid 1:tid 2] [client '
             + repeat(b'a') + b':51234] AH00126: Invalid URI\n',
    'w3c': fields + b'2026-10-10 13:55:36 ' + repeat(b'a') + b' GET / 200\n',
    'any': repeat(b'192.0.2.1 ') + b'\n',
    'any-run': repeat(b'192.0.2.1:') + b'\n',
}
with open(path, 'wb') as out:
    out.write(lines[shape])
EOF
}

# run_once LOG OUT: veskel -f $layout on LOG to its end. Sets run_seconds, run_rss_kib and
# run_status (137: ended by SIGKILL after TIMEOUT).
run_once() {
  local start end
  rm -f "$2"
  start=$(date +%s%N)
  set +e
  /usr/bin/time -f %M -o "$work/.rss" timeout -s KILL "$timeout_s" \
    "$veskel" -q -f "${layout%-*}" "$1" "$2" >/dev/null 2>&1
  run_status=$?
  set -e
  end=$(date +%s%N)
  run_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
  run_rss_kib=$(tail -n 1 "$work/.rss")
  [[ $run_rss_kib =~ ^[0-9]+$ ]] || run_rss_kib=0
}

# stop_once LOG OUT AFTER: veskel -f $layout on LOG with SIGINT after AFTER seconds. Sets
# stop_seconds (from the signal to the end) or stop_seconds="-" when the run ended before.
stop_once() {
  local pid start end
  rm -f "$2"
  "$veskel" -q -f "${layout%-*}" "$1" "$2" >/dev/null 2>&1 &
  pid=$!
  sleep "$3"
  if ! kill -INT "$pid" 2>/dev/null; then
    wait "$pid" || true
    stop_seconds="-"
    return
  fi
  start=$(date +%s%N)
  # The stop must end it: after TIMEOUT seconds it is killed and shown as such.
  local waited=0
  while kill -0 "$pid" 2>/dev/null && ((waited < timeout_s * 10)); do
    sleep 0.01
    waited=$((waited + 1))
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  end=$(date +%s%N)
  stop_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
}

printf '192.0.2.1 - - [10/Oct/2026:13:55:36 +0000] "GET / HTTP/1.1" 200 5\n' >"$work/base.log"
layout=common
run_once "$work/base.log" "$work/base.out"
base_kib=$run_rss_kib
echo "base (a one-line log): $(mib "$base_kib") MiB peak RSS"
echo "load averages (1, 5, 15 minutes) before: $(load_average)"
printf '%-8s %9s %9s %14s %8s %9s %8s\n' layout "line MiB" seconds "peak RSS MiB" "x line" "stop at" "stop s"
for layout in common vhost xff error w3c any any-run; do
  write_line "$layout" "$work/line.log"
  settle "$work/line.log"
  line_bytes=$(stat -c %s "$work/line.log")
  run_once "$work/line.log" "$work/line.out"
  seconds=$run_seconds
  if ((run_status == 137)); then seconds="killed>${timeout_s}"; fi
  times_line=$(awk -v p="$run_rss_kib" -v b="$base_kib" -v l="$line_bytes" \
    'BEGIN { printf "%.2f", (p - b) * 1024 / l }')
  after=$(awk -v s="$run_seconds" -v f="$stop_at" 'BEGIN { a = s * f; printf "%.2f", a < 0.2 ? 0.2 : a }')
  stop_once "$work/line.log" "$work/line.out" "$after"
  printf '%-8s %9s %9s %14s %8s %9s %8s\n' "$layout" "$(mib $((line_bytes / 1024)))" "$seconds" \
    "$(mib "$run_rss_kib")" "$times_line" "$after" "$stop_seconds"
  rm -f "$work/line.log" "$work/line.out"
done
echo "load averages (1, 5, 15 minutes) after: $(load_average)"
