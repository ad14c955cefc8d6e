#!/usr/bin/env bash
# Builds the tools and runs the integration tests: veskel as the piped access logger of Apache
# httpd, and veskel behind GNU parallel. Installs (as root on Debian) or checks apache2, curl,
# parallel and python3 besides what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh apache2 curl parallel python3
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target veskel
ctest --preset release -L integration
