#!/usr/bin/env bash
# Builds the tools and runs the usual chain on the sample logs in examples/:
# renumber the rotated logs, join them, anonymise the result.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target skeinor tolvane veskel
bin=$PWD/build/release

work=$PWD/out/demo
rm -rf "$work"
mkdir -p "$work"
cp examples/access.log.* "$work/"
cd "$work"

echo "== tolvane -y \"access.log.*\"  (renumber: the oldest log becomes file.001)"
"$bin/tolvane" -y "access.log.*"
echo
echo "== skeinor \"file.*\" joined.log  (join them, oldest first, LF line ends)"
"$bin/skeinor" "file.*" joined.log
echo
echo "== veskel joined.log anonymised.log  (cut after the request, hash the client address)"
"$bin/veskel" joined.log anonymised.log
echo
echo
echo "Results in $work:"
ls -l "$work"
echo
echo "First lines of anonymised.log:"
head -n 5 anonymised.log
