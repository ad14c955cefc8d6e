#!/usr/bin/env bash
# veskel's address modes against plain veskel on one generated access log.
#
#   bench/run_modes.sh [SIZE]
#
# SIZE (default 1G) is the input size. The script builds veskel in build/bench (the "bench"
# preset) unless VESKEL names an executable, generates the log in a temporary directory under
# $TMPDIR (or /tmp) that is removed at the end, and runs plain veskel, veskel --Mask=24, veskel
# --Encrypt (a 16-byte key), veskel --Prefix (ipcrypt-pfx, a 32-byte key), veskel -k (a 32-byte
# key) and veskel -k with -r day in turns, so that a busy moment of the (shared) machine falls on
# all of them. It prints each one's median wall time of RUNS (default 5) runs and its ratio to
# plain veskel's (--Mask at most 1.05 times, --Encrypt at most 1.15 times, --Prefix at most 1.3
# times; -r day at most 1.1 times -k alone), and the median CPU time (user and system, all
# threads), which a busy machine disturbs less. It also checks that --Decrypt gives back what
# --Mask=32,128 gives (every address, canonically written), with either key.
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
head -c 32 /dev/urandom >"$work/pfx.key"
head -c 32 /dev/urandom >"$work/hmac.key"

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# timed OUT CMD...: one run; appends its wall time to run_wall and its CPU time to run_cpu.
timed() {
  local out=$1
  shift
  rm -f -- "$out"
  # The previous run's output written back first: its writeback would fall on this run.
  sync
  /usr/bin/time -f '%e %U %S' -o "$work/.time" "$@" >/dev/null
  read -r wall user system <"$work/.time"
  run_wall=$wall
  run_cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
}
declare -A wall cpu
names=(plain mask encrypt prefix keyed daily)
echo "running each $runs times, in turns ..."
for ((turn = 0; turn < runs; turn++)); do
  # Each command goes first in its turn: a busy moment of the machine falls on all of them.
  first=$((turn % ${#names[@]}))
  order=("${names[@]:first}" "${names[@]:0:first}")
  for name in "${order[@]}"; do
    case $name in
      plain) timed "$work/plain.out" "$veskel" "$input" "$work/plain.out" ;;
      mask) timed "$work/mask.out" "$veskel" --Mask=24 "$input" "$work/mask.out" ;;
      encrypt) timed "$work/encrypt.out" "$veskel" --Encrypt="$work/key" "$input" "$work/encrypt.out" ;;
      prefix) timed "$work/prefix.out" "$veskel" --Prefix="$work/pfx.key" "$input" "$work/prefix.out" ;;
      keyed) timed "$work/keyed.out" "$veskel" -k "$work/hmac.key" "$input" "$work/keyed.out" ;;
      daily) timed "$work/daily.out" "$veskel" -k "$work/hmac.key" -r day "$input" "$work/daily.out" ;;
    esac
    wall[$name]="${wall[$name]:-} $run_wall"
    cpu[$name]="${cpu[$name]:-} $run_cpu"
  done
done
plain_s=$(median <<<"${wall[plain]}")
mask_s=$(median <<<"${wall[mask]}")
encrypt_s=$(median <<<"${wall[encrypt]}")
prefix_s=$(median <<<"${wall[prefix]}")
keyed_s=$(median <<<"${wall[keyed]}")
daily_s=$(median <<<"${wall[daily]}")
plain_cpu=$(median <<<"${cpu[plain]}")

echo
printf '%-22s %7s %7s %8s %8s %8s  %s\n' run "wall s" "MiB/s" "x plain" "CPU s" "x plain" "wall of each run"
row() { # name
  local w c
  w=$(median <<<"${wall[$1]}")
  c=$(median <<<"${cpu[$1]}")
  printf '%-22s %7s %7s %8s %8s %8s %s\n' "$2" "$w" "$(mib_per_s "$input_bytes" "$w")" \
    "$(ratio "$w" "$plain_s")" "$c" "$(ratio "$c" "$plain_cpu")" "${wall[$1]}"
}
row plain "veskel"
row mask "veskel --Mask=24"
row encrypt "veskel --Encrypt=KEY"
row prefix "veskel --Prefix=KEY"
row keyed "veskel -k KEY"
row daily "veskel -k KEY -r day"
echo "  -r day / -k: $(ratio "$daily_s" "$keyed_s") x"
echo "(medians; CPU: user and system time of all threads; load averages now: $(load_average))"
status=0
limits="--Mask at most 1.05 x, --Encrypt at most 1.15 x, --Prefix at most 1.3 x, -r day at most 1.1 x -k"
if awk -v m="$mask_s" -v e="$encrypt_s" -v x="$prefix_s" -v p="$plain_s" -v k="$keyed_s" \
  -v d="$daily_s" 'BEGIN { exit !(m <= 1.05 * p && e <= 1.15 * p && x <= 1.3 * p && d <= 1.1 * k) }'; then
  echo "  within the limits ($limits)"
else
  echo "  OUTSIDE the limits ($limits)"
  status=1
fi

echo
rm -f "$work/plain.out" "$work/mask.out"
"$veskel" --Mask=32,128 "$input" "$work/kept.out" >/dev/null
for variant in encrypt prefix; do
  key=$work/key
  [[ $variant == prefix ]] && key=$work/pfx.key
  rm -f "$work/decrypt.out"
  "$veskel" --Decrypt="$key" "$work/$variant.out" "$work/decrypt.out" >/dev/null
  if cmp -s "$work/decrypt.out" "$work/kept.out"; then
    echo "round trip ($variant): --Decrypt gives every address back"
  else
    echo "round trip ($variant): --Decrypt DIFFERS from --Mask=32,128"
    status=1
  fi
done
exit "$status"
