#!/usr/bin/env bash
# veskel's address modes against plain veskel on one generated access log.
#
#   bench/run_modes.sh [SIZE]
#
# SIZE (default 1G) is the input size. The script builds veskel in build/bench (the "bench"
# preset) unless VESKEL names an executable, generates the log in a temporary directory under
# $TMPDIR (or /tmp) that is removed at the end, and runs plain veskel, veskel --Mask=24 and
# veskel --Encrypt (a 16-byte key) in turns, so that a busy moment of the (shared) machine falls
# on all three. It prints each one's median time of RUNS (default 5) runs and its ratio to plain
# veskel's: --Mask at most 1.0 times, --Encrypt at most 1.15 times. It also checks that
# --Decrypt gives back what --Mask=32,128 gives (every address, canonically written).
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$bench_dir")
# shellcheck source-path=SCRIPTDIR source=common.sh
source "$bench_dir/common.sh"

read_arguments -- "$@"
runs=${RUNS:-5}

need_tools python3 cmp awk sort
size_bytes "$size" >/dev/null
veskel=$(build_tool veskel "${VESKEL:-}")

work=$(mktemp -d "${TMPDIR:-/tmp}/veskel-modes.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

echo "== veskel address modes, input $size"
machine_summary
echo "veskel:  $veskel"
echo

input=$work/access.log
"$python" "$bench_dir/generate_log.py" "$size" "$input"
input_bytes=$(stat -c %s "$input")
echo "  $input_bytes bytes, $(wc -l <"$input") lines"
settle "$input"
head -c 16 /dev/urandom >"$work/key"

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
plain_t="" mask_t="" encrypt_t=""
echo "running each $runs times, in turns ..."
for ((turn = 0; turn < runs; turn++)); do
  best_of 1 "$work/plain.out" /dev/null "$veskel" "$input" "$work/plain.out"
  plain_t="$plain_t $best_seconds"
  best_of 1 "$work/mask.out" /dev/null "$veskel" --Mask=24 "$input" "$work/mask.out"
  mask_t="$mask_t $best_seconds"
  best_of 1 "$work/encrypt.out" /dev/null "$veskel" --Encrypt="$work/key" "$input" "$work/encrypt.out"
  encrypt_t="$encrypt_t $best_seconds"
done
plain_s=$(median <<<"$plain_t")
mask_s=$(median <<<"$mask_t")
encrypt_s=$(median <<<"$encrypt_t")

echo
printf '%-26s %9s %9s %10s   %s\n' run median "MiB/s" "x plain" "all runs (s)"
row() { # name median runs
  printf '%-26s %9s %9s %10s  %s\n' "$1" "$2" "$(mib_per_s "$input_bytes" "$2")" \
    "$(ratio "$2" "$plain_s")" "$3"
}
row "veskel" "$plain_s" "$plain_t"
row "veskel --Mask=24" "$mask_s" "$mask_t"
row "veskel --Encrypt=KEY" "$encrypt_s" "$encrypt_t"
status=0
if awk -v m="$mask_s" -v e="$encrypt_s" -v p="$plain_s" 'BEGIN { exit !(m <= p && e <= 1.15 * p) }'; then
  echo "  within the limits (--Mask at most 1.0 x, --Encrypt at most 1.15 x)"
else
  echo "  OUTSIDE the limits (--Mask at most 1.0 x, --Encrypt at most 1.15 x)"
  status=1
fi

echo
rm -f "$work/plain.out" "$work/mask.out"
"$veskel" --Decrypt="$work/key" "$work/encrypt.out" "$work/decrypt.out" >/dev/null
"$veskel" --Mask=32,128 "$input" "$work/kept.out" >/dev/null
if cmp -s "$work/decrypt.out" "$work/kept.out"; then
  echo "round trip: --Decrypt gives every address back"
else
  echo "round trip: --Decrypt DIFFERS from --Mask=32,128"
  status=1
fi
exit "$status"
