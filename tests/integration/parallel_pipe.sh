#!/usr/bin/env bash
# veskel behind GNU parallel: blocks of a log anonymised side by side give what one run gives.
#
#   parallel_pipe.sh VESKEL GENERATOR              parallel --pipe -k --block 1M veskel -k:KEY - -
#                                                  against veskel -k:KEY LOG -
#   parallel_pipe.sh --stand-in VESKEL GENERATOR   cat in veskel's place: proves the harness itself
#
# GENERATOR is bench/generate_log.py; it writes a log of a few MiB (several blocks) with the odd
# lines of a real one (empty requests, host names, non-ASCII text, lines without quotes, ...).
# With veskel the output is also checked line by line against pseudonyms computed here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

stand_in=false
if [ "${1:-}" = --stand-in ]; then
  stand_in=true
  shift
fi
veskel=${1:?usage: parallel_pipe.sh [--stand-in] VESKEL GENERATOR}
generator=${2:?usage: parallel_pipe.sh [--stand-in] VESKEL GENERATOR}
require_programs parallel python3
$stand_in || require_veskel_features "$veskel"

make_scratch parallel
cd "$scratch"
python3 "$generator" 5M access.log --seed 15
write_key_file key
blocks=$(($(stat -c %s access.log) / 1048576))
echo "log: $(wc -l <access.log) lines, $(stat -c %s access.log) bytes, $blocks+ blocks of 1 MiB"

if $stand_in; then
  one_run=(cat access.log)
  per_block=(cat)
else
  one_run=("$veskel" -k:key access.log -)
  per_block=("$veskel" -k:key - -)
fi
"${one_run[@]}" >one.out 2>one.err </dev/null || fail "one run ended with status $?: $(cat one.err)"
# parallel reads the log from standard input and hands each job one block of whole lines; -k
# keeps the outputs in the order of the blocks. Its own files go to the scratch directory.
HOME=$scratch parallel --will-cite --pipe -k --block 1M --joblog jobs.log "${per_block[@]}" \
  <access.log >parallel.out 2>parallel.err ||
  fail "parallel ended with status $?: $(head -n 20 parallel.err)"
jobs=$(($(wc -l <jobs.log) - 1))
[ "$jobs" -ge "$blocks" ] || fail "parallel ran $jobs job(s) for $blocks+ blocks"

[ -s one.out ] || fail "one run wrote nothing"
if ! cmp one.out parallel.out; then
  diff <(head -c 20000000 one.out) <(head -c 20000000 parallel.out) | head -n 20 >&2 || true
  fail "the blocks anonymised by parallel differ from one run"
fi
echo "parallel ($jobs jobs) and one run agree: $(wc -l <one.out) lines, $(stat -c %s one.out) bytes"

# What each line must be, computed on its own: the line cut after its first double-quoted field,
# its first space-delimited token replaced by the keyed pseudonym (UTF-16LE, HMAC-SHA256). No
# byte-order mark, LF after every line.
python3 - "$stand_in" <<'PYTHON' || fail "the output is not what the log and the key give"
import hashlib, hmac, sys

stand_in = sys.argv[1] == "true"
source = open("access.log", "rb").read()
actual = open("one.out", "rb").read()
if stand_in:
    expected = source
else:
    key = open("key", "rb").read()
    lines = source.decode("utf-8").replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    out = []
    for line in lines:
        first = line.find('"')
        second = line.find('"', first + 1) if first >= 0 else -1
        if second < 0:
            out.append("")
            continue
        prefix = line[: second + 1]
        space = prefix.find(" ")
        if space >= 0:
            token = prefix[:space]
            digest = hmac.new(key, token.encode("utf-16-le"), hashlib.sha256).hexdigest()
            prefix = digest[:8] + prefix[space:]
        out.append(prefix)
    expected = "".join(line + "\n" for line in out).encode("utf-8")
if actual != expected:
    actual_lines, expected_lines = actual.split(b"\n"), expected.split(b"\n")
    for number, (a, e) in enumerate(zip(actual_lines, expected_lines), 1):
        if a != e:
            print(f"line {number}: expected {e!r}\n         got {a!r}", file=sys.stderr)
            break
    print(f"{len(actual_lines) - 1} lines written, {len(expected_lines) - 1} expected", file=sys.stderr)
    sys.exit(1)
PYTHON
echo "every line as expected"
