#!/usr/bin/env bash
# Builds the tools and runs the integration tests: veskel as the piped access logger of Apache
# httpd and on the logs httpd writes, veskel behind GNU parallel, the logs that logrotate rotates
# and compresses through tolvane, skeinor and veskel, GoAccess on veskel's output in each address
# mode, and contrib/dask's driver on a local Dask cluster. Installs (as root on Debian) or checks
# apache2, curl, parallel, logrotate, gzip, goaccess, python3 and python3-distributed besides what
# the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh apache2 curl parallel logrotate gzip goaccess python3 python3-distributed
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target skeinor tolvane veskel
ctest --preset release -L integration
