#!/usr/bin/env bash
# veskel's layouts: each on the same requests written in that layout, against the default layout
# on the plain log, in one run.
#
#   bench/run_layouts.sh [SIZE]
#
# SIZE (default 1G) is the size of each log: 256M, 1G, ... The script builds veskel in build/bench
# (the "bench" preset) unless VESKEL names an executable, generates the common log and the vhost,
# xff, error and w3c logs of the same requests (generate_log.py --layout) in a temporary directory
# under $TMPDIR (or /tmp) that is removed at the end, and prints for each layout the median of
# RUNS (default 5) wall times, the runs of each layout taking turns with those of the default
# layout on the plain log (each after a sync, each going first in every other turn), its ratio
# to that, and the peak RSS. Each layout should take at most
# the default layout's time (ratio at most 1.00, within the machine's noise).
#
# Then, taking turns (TURNS, default 5, medians), the layouts that keep whole lines against a copy
# of the same file ("cat in > out"): error and w3c at most 1.1 times its time, any (on the common
# log) at most 1.3 times. With BEFORE naming an earlier veskel executable, each layout of this
# one against that one on the same file: the default layout at most 1.05 times its time, the
# others at most 1.1 times, and the default layout's outputs compared.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$bench_dir/common.sh"

read_arguments -- "$@"
runs=${RUNS:-5}

need_tools python3 awk
size_bytes "$size" >/dev/null
veskel=$(build_tool veskel "${VESKEL:-}")

work=$(mktemp -d "${TMPDIR:-/tmp}/veskel-layouts.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

echo "== veskel layouts, $size each"
machine_summary
echo "veskel:  $veskel"
echo
layouts=(vhost xff error w3c)
for layout in common "${layouts[@]}"; do
  "$python" "$bench_dir/generate_log.py" "$size" "$work/$layout.log" --layout "$layout"
done
settle "$work"/*.log

echo "load averages (1, 5, 15 minutes) before: $(load_average)"
printf '%-8s %10s %10s %9s %12s %10s\n' layout "input MiB" seconds "MiB/s" "x common" "peak RSS"
for layout in "${layouts[@]}"; do
  common_times="" layout_times="" rss=0 common_rss=0
  run_common() {
    rm -f "$work/common.out"
    sync
    best_of 1 "$work/common.out" /dev/null "$veskel" "$work/common.log" "$work/common.out"
    common_times+=" $best_seconds"
    if ((best_rss_kib > common_rss)); then common_rss=$best_rss_kib; fi
  }
  run_layout() {
    rm -f "$work/$layout.out"
    sync
    best_of 1 "$work/$layout.out" /dev/null "$veskel" -f "$layout" "$work/$layout.log" "$work/$layout.out"
    layout_times+=" $best_seconds"
    if ((best_rss_kib > rss)); then rss=$best_rss_kib; fi
  }
  # Each run starts with the previous output written back (sync), and the two take turns going
  # first: otherwise the writeback of one run's gigabyte falls on the run after it.
  for ((turn = 0; turn < runs; turn++)); do
    if ((turn % 2 == 0)); then
      run_common
      run_layout
    else
      run_layout
      run_common
    fi
  done
  # shellcheck disable=SC2086  # the times, one word each
  common_s=$(median $common_times)
  # shellcheck disable=SC2086
  layout_s=$(median $layout_times)
  bytes=$(stat -c %s "$work/$layout.log")
  printf '%-8s %10s %10s %9s %12s %10s\n' "$layout" "$(mib $((bytes / 1024)))" "$layout_s" \
    "$(mib_per_s "$bytes" "$layout_s")" "$(ratio "$layout_s" "$common_s")" "$(mib "$rss") MiB"
  printf '%-8s %10s %10s %9s %12s %10s\n' "(common)" \
    "$(mib $(($(stat -c %s "$work/common.log") / 1024)))" "$common_s" \
    "$(mib_per_s "$(stat -c %s "$work/common.log")" "$common_s")" "1.00" "$(mib "$common_rss") MiB"
  rm -f "$work/$layout.out" "$work/common.out"
done
echo "load averages after: $(load_average)"

# The pairs taking turns: run_a and run_b run the commands in a_cmd and b_cmd (each writing the
# file named last, removed first; "cat" writes through standard output).
turn_runs=${TURNS:-5}
declare -A turn_a turn_b turn_rss turn_load
run_pair_side() { # OUT CMD...
  local out=$1
  shift
  rm -f -- "$out"
  sync
  if [[ "$1" == cat ]]; then
    measure "$out" "$@"
  else
    measure /dev/null "$@" "$out"
  fi
}
run_a() { run_pair_side "$work/a.out" "${a_cmd[@]}"; }
run_b() { run_pair_side "$work/b.out" "${b_cmd[@]}"; }
differences=0
echo
echo "taking turns ($turn_runs each, medians) ..."
a_cmd=("$veskel" -f any "$work/common.log") b_cmd=(cat "$work/common.log")
turn_case any run_a run_b
for layout in error w3c; do
  a_cmd=("$veskel" -f "$layout" "$work/$layout.log") b_cmd=(cat "$work/$layout.log")
  turn_case "$layout" run_a run_b
done
before=${BEFORE:-}
if [[ -n "$before" ]]; then
  for layout in common "${layouts[@]}"; do
    a_cmd=("$veskel" -f "$layout" "$work/$layout.log") b_cmd=("$before" -f "$layout" "$work/$layout.log")
    turn_case "before-$layout" run_a run_b
    # The default layout writes what it wrote on every line without an address outside its first
    # word; the others now replace every address (a server's own, one in a user agent's version).
    [[ $layout == common ]] && compare "$work/b.out" "$work/a.out" "common: this veskel = the earlier one"
  done
fi
label_width=30
turn_header
turn_row "any (common log) vs cat" any "cat in > out" 1.30
turn_row "error vs cat" error "cat in > out" 1.10
turn_row "w3c vs cat" w3c "cat in > out" 1.10
if [[ -n "$before" ]]; then
  turn_row "common vs before" before-common "the earlier veskel" 1.05
  for layout in "${layouts[@]}"; do
    turn_row "$layout vs before" "before-$layout" "the earlier veskel" 1.10
  done
fi
((differences == 0)) || exit 1
