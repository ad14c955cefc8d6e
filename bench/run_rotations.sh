#!/usr/bin/env bash
# Compressed input: skeinor on the files logrotate leaves, veskel on one gzip file.
#
#   bench/run_rotations.sh [SIZE]
#
# SIZE (default 1G) is the size of the generated log. The script builds skeinor and veskel in
# build/bench (the "bench" preset) unless SKEINOR and VESKEL name executables, and generates in a
# temporary directory under $TMPDIR (or /tmp), removed at the end:
#   - rotated/access.log.1 … .14  the log split into 14 files at line boundaries, as logrotate
#                                 leaves them: .1 plain, .2 … .14 compressed with gzip -6;
#   - single/access.log.gz        the whole log in one gzip file (gzip -6).
# It times (best of RUNS, default 3; the Python peers best of PEER_RUNS, default 1):
#   - skeinor 'access.log.*' vs joining by hand in the same (name) order: "gzip -dcf" of each
#     file (what zcat does), "pigz -dc" and "igzip -dc" of each compressed file with cat for the
#     plain one, and the Python peer (gzip module, the same line rules);
#   - veskel access.log.gz vs the Python peer (gzip module) and "igzip -dc" into /dev/null, the
#     speed of inflating one gzip stream on one core (skeinor inflates one member on several
#     cores, PellamyUnit/input/parallel_inflate.h; veskel reads one stream ahead, its workers
#     take the other cores);
# and then takes turns (TURNS, default 5, medians, each first in every other turn) for the ratios
# with a limit: skeinor on the rotations vs cat of the same text uncompressed into a file (limit
# 1.2), veskel and skeinor on the .gz vs "igzip -dc" into /dev/null (limit 0.5, on 8 cores);
# checks that the outputs agree (skeinor's after its BOM with the joined text; the peers' with
# the tools'), and prints seconds, MiB/s of decompressed text, the ratios, the cores used and
# the peak RSS (GNU time). Needs gzip, pigz and igzip (Debian: apt-get install -y pigz isal).
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$bench_dir/common.sh"

read_arguments -- "$@"

need_tools python3 cmp awk split gzip pigz igzip xargs
size_bytes "$size" >/dev/null
skeinor=$(build_tool skeinor "${SKEINOR:-}")
veskel=$(build_tool veskel "${VESKEL:-}")

work=$(mktemp -d "${TMPDIR:-/tmp}/rotations-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
differences=0

echo "== compressed input benchmark, log of $size"
machine_summary
echo "cores:   $(nproc) usable by this run (skeinor reads up to min(cores - 1, 8) files ahead)"
echo "tools:   $(gzip --version | head -n 1), $(pigz --version 2>&1 | head -n 1), igzip $(igzip --version 2>&1 | head -n 1 | awk '{ print $NF }')"
echo

mkdir -p "$work/rotated" "$work/single" "$work/plain" "$work/out"
echo "generating $size of access log, splitting and compressing it ..."
"$python" "$bench_dir/generate_log.py" "$size" "$work/log"
(cd "$work/rotated" && split -n l/14 -d -a 2 --numeric-suffixes=1 ../log part.)
for ((i = 1; i <= 14; i++)); do
  mv "$work/rotated/part.$(printf %02d "$i")" "$work/rotated/access.log.$i"
done
# logrotate compresses each file with gzip (level 6); here all at once.
printf '%s\n' "$work"/rotated/access.log.{2..14} | xargs -P "$(nproc)" -n 1 gzip -6
for ((i = 2; i <= 14; i++)); do mv "$work/rotated/access.log.$i.gz" "$work/rotated/access.log.$i"; done
# gzip itself: one member without pigz's flush points (the row of the parallel inflate).
gzip -6 -c "$work/log" >"$work/single/access.log.gz"
text_bytes=$(stat -c %s "$work/log")
mv "$work/log" "$work/plain/access.log" # the same text uncompressed, for cat
cd "$work/rotated"
mapfile -t ordered < <(printf '%s\n' access.log.* | LC_ALL=C sort)
echo "  $text_bytes bytes of text; rotated: $(du -b -c "${ordered[@]}" | tail -n 1 | cut -f 1) bytes in ${#ordered[@]} files; one gzip file: $(stat -c %s "$work/single/access.log.gz") bytes"
settle "${ordered[@]}" "$work/single/access.log.gz" "$work/plain/access.log"

# The joining peers: each file in skeinor's order (byte order of the names).
join_with() { # TOOL: gzip -dcf of every file, or TOOL -dc of the compressed ones and cat
  local tool=$1 file
  for file in "${ordered[@]}"; do
    if [[ $tool == gzip ]]; then
      gzip -dcf -- "$file"
    elif [[ "$(head -c 2 -- "$file" | od -An -tx1 | tr -d ' ')" == 1f8b ]]; then
      "$tool" -dc "$file"
    else
      cat -- "$file"
    fi
  done
}
export ordered_list="${ordered[*]}"
# The joining peer in a fresh shell of its own, timed as a whole.
peer_command() { # TOOL
  echo "$(declare -f join_with); read -ra ordered <<<\"\$ordered_list\"; join_with $1"
}

out=$work/out/out.log
declare -A secs rss
echo "running (tools best of $runs, Python peers best of $peer_runs) ..."
best_of "$runs" "$out" /dev/null "$skeinor" 'access.log.*' "$out"
secs[sk]=$best_seconds rss[sk]=$best_rss_kib
mv "$out" "$work/out/skeinor.log"
for tool in gzip pigz igzip; do
  best_of "$runs" "$out" "$out" bash -c "$(peer_command "$tool")"
  secs[$tool]=$best_seconds rss[$tool]=$best_rss_kib
  if report=$(cmp -i 3:0 -- "$work/out/skeinor.log" "$out" 2>&1); then
    echo "  identical: skeinor (after its BOM) = $tool joining"
  else
    echo "  DIFFERENT: skeinor (after its BOM) vs $tool joining: $report"
    differences=$((differences + 1))
  fi
done
best_of "$peer_runs" "$out" /dev/null "$python" "$bench_dir/peers/skeinor.py" 'access.log.*' "$out"
secs[pysk]=$best_seconds rss[pysk]=$best_rss_kib
compare "$work/out/skeinor.log" "$out" "python peer = skeinor, rotated files"
rm -f "$out" "$work/out/skeinor.log"

cd "$work/single"
best_of "$runs" "$out" /dev/null "$veskel" access.log.gz "$out"
secs[ve]=$best_seconds rss[ve]=$best_rss_kib
mv "$out" "$work/out/veskel.log"
best_of "$peer_runs" "$out" /dev/null "$python" "$bench_dir/peers/veskel.py" access.log.gz "$out"
secs[pyve]=$best_seconds rss[pyve]=$best_rss_kib
compare "$work/out/veskel.log" "$out" "python peer = veskel, one gzip file"
rm -f "$out" "$work/out/veskel.log"
# The floor of any reader of one gzip stream: inflating it (and its CRC) on one core, for nothing.
best_of "$runs" "$out" /dev/null igzip -dc access.log.gz
secs[inflate]=$best_seconds rss[inflate]=$best_rss_kib
cd "$work"

# The ratios, each pair of commands taking turns (medians of TURNS, default 5).
echo "taking turns ($turn_runs each, medians) ..."
sk_rotated() {
  rm -f "$out"
  cd "$work/rotated"
  measure /dev/null "$skeinor" 'access.log.*' "$out"
}
cat_plain() {
  rm -f "$out"
  measure "$out" cat "$work/plain/access.log"
}
ve_gz() {
  rm -f "$out"
  cd "$work/single"
  measure /dev/null "$veskel" access.log.gz "$out"
}
sk_gz() {
  rm -f "$out"
  cd "$work/single"
  measure /dev/null "$skeinor" access.log.gz "$out"
}
inflate_gz() {
  measure /dev/null igzip -dc "$work/single/access.log.gz"
}
declare -A turn_a turn_b turn_rss turn_load
turn_case sk sk_rotated cat_plain
turn_case ve ve_gz inflate_gz
turn_case skgz sk_gz inflate_gz
rm -f "$out"
cd "$work"

echo
printf '%-36s %9s %9s %28s %10s\n' case seconds "MiB/s" ratio "peak RSS"
row() { # label key ratio-text
  printf '%-36s %9s %9s %28s %10s\n' "$1" "${secs[$2]}" "$(mib_per_s "$text_bytes" "${secs[$2]}")" "$3" \
    "$(mib "${rss[$2]}") MiB"
}
row "14 rotations: skeinor" sk ""
row "              gzip -dcf each" gzip "skeinor $(ratio "${secs[sk]}" "${secs[gzip]}") x its time"
row "              pigz -dc each" pigz "skeinor $(ratio "${secs[sk]}" "${secs[pigz]}") x its time"
row "              igzip -dc each" igzip "skeinor $(ratio "${secs[sk]}" "${secs[igzip]}") x its time"
row "              python peer" pysk "skeinor $(ratio "${secs[sk]}" "${secs[pysk]}") x its time"
row "one .gz:      veskel" ve ""
row "              python peer" pyve "veskel $(ratio "${secs[ve]}" "${secs[pyve]}") x its time"
row "              igzip -dc > /dev/null" inflate "veskel $(ratio "${secs[ve]}" "${secs[inflate]}") x its time"
echo "(MiB/s of decompressed text; \"x its time\": the tool's wall time over the peer's; the joining"
echo " peers write to a file as skeinor does, without its line checks; cores used: $(nproc))"
echo
echo "taking turns (medians of $turn_runs):"
label_width=36
turn_header
turn_row "skeinor 14 rotations vs cat" sk "cat of the text uncompressed > out" 1.20
turn_row "veskel one .gz vs inflating it" ve "igzip -dc > /dev/null" 0.50
turn_row "skeinor one .gz vs inflating it" skgz "igzip -dc > /dev/null" 0.50

echo
if ((differences)); then
  echo "$differences output difference(s), see above"
  exit 1
fi
echo "all outputs identical"
