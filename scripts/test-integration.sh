#!/usr/bin/env bash
# Builds the tools and runs the integration tests: veskel as the piped access logger of Apache
# httpd, veskel behind GNU parallel, and the logs that logrotate rotates and compresses through
# tolvane, skeinor and veskel. Installs (as root on Debian) or checks apache2, curl, parallel,
# logrotate, gzip and python3 besides what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh apache2 curl parallel logrotate gzip python3
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target skeinor tolvane veskel
ctest --preset release -L integration
