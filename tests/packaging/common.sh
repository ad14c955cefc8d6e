# Shared by the packaging checks: failures are collected, so that one run names them all.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Ends the check with status 77, which ctest reports as skipped, when a tool is missing.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "skipped: $tool is not installed (scripts/setup.sh installs what the tests need)"
      exit 77
    fi
  done
}

# A scratch directory of this run's own, removed at exit.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellamy-$1.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# expect_version PROGRAM_FILE NAME VERSION: "--version" prints "NAME VERSION" and ends with 0.
expect_version() {
  local out status=0
  out=$("$1" --version </dev/null 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$1 --version ended with status $status"
  [ "$out" = "$2 $3" ] || fail "$1 --version printed '$out', expected '$2 $3'"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
