#!/usr/bin/env bash
# Builds the tools and runs every test: scripts/test.sh [release|sanitize|tsan] (tsan: the tests
# of the threaded code alone)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
