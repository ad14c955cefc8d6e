#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (build/windows/*.exe) and tests them under Wine:
# the unit tests of the Windows build, then the end-to-end tests from a native build
# (build/wine-e2e) that runs the Windows programs through Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 wine
jobs=$(nproc 2>/dev/null || echo 2)
wine=$(command -v wine)

# Wine: a prefix of its own in the build folder, no add-on installers, no crash debugger, quiet.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winedbg.exe=d"
export WINEPREFIX="$PWD/build/windows/wine"
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine's background services keep the standard error of the process that starts them: started
# here with it in a file, they never hold a pipe of a later step open. One wine server serves the
# whole run (-p: it stays when the last program ends; it is already there when that fails), so
# that it never starts anew between two tests: one that starts anew while many programs start
# brings Wine's services up again and can fail a program before it writes anything.
wineserver -p >build/windows/wineboot.log 2>&1 || true
"$wine" wineboot --init >>build/windows/wineboot.log 2>&1
"$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1 || true

# Now and then, with many programs starting at once, Wine fails a program before it runs any of
# its code (the test fails at once, with no output of its own). Such a test gets one more run;
# the output of a failed run is shown, so a failure in the test itself stays visible.
retry=(--repeat until-pass:2 --output-on-failure)

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs" "${retry[@]}"

cmake -S . -B build/wine-e2e -DCMAKE_BUILD_TYPE=Release -DPELLAMY_WERROR=ON \
  -DPELLAMY_E2E_PROGRAM_DIR="$PWD/build/windows" -DPELLAMY_E2E_LAUNCHER="$wine" >/dev/null
cmake --build build/wine-e2e --target e2e_tests -j "$jobs"
ctest --test-dir build/wine-e2e -j "$jobs" -E '^packaging[.]' "${retry[@]}"
