# shellcheck shell=bash
# Shared by the integration tests: skipping, the scratch directory, and what the tests compute on
# their own (free ports, keyed pseudonyms).

# The longest wait for one thing that takes a moment (a server to start or stop, a line to reach
# the log): a sixth of the test's time limit, which ctest passes on (PELLAMY_INTEGRATION_TIMEOUT,
# the time the end-to-end harness gives one program run). A busy machine then slows a test down
# before it fails it, and a wait that runs out still fails with its own message.
wait_seconds=$((${PELLAMY_INTEGRATION_TIMEOUT:-300} / 6))

# wait_until COMMAND [ARGUMENT...]: runs the command every tenth of a second until it succeeds
# (status 0) or wait_seconds have passed (status 1).
wait_until() {
  local deadline=$((SECONDS + wait_seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Ends the test with status 77, which ctest reports as skipped.
skip() {
  echo "skipped: $*"
  exit 77
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Skips the test when a program it needs is missing.
require_programs() {
  local program
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1 && [ ! -x "$program" ]; then
      skip "$program is not installed (scripts/test-integration.sh installs what these tests need)"
    fi
  done
}

# Fails the test unless veskel (path $1) takes a key file (-k) and "-" for standard input and
# standard output: the veskel under test has them, so their absence is a fault, not a reason to
# skip.
require_veskel_features() {
  local veskel=$1 probe help
  help=$("$veskel" --help </dev/null 2>&1 || true)
  if ! grep -qiE 'KeyFile|\[-k\]|-k:' <<<"$help"; then
    fail "veskel has no key file parameter (-k): its --help lists none"
  fi
  probe=$(mktemp -d "${TMPDIR:-/tmp}/pellamy-probe.XXXXXX")
  printf 'key' >"$probe/key"
  printf '192.0.2.1 - - [01/Jan/2026:00:00:00 +0000] "GET / HTTP/1.1" 200 1\n' >"$probe/in.log"
  local said
  said=$(cd "$probe" && "$veskel" -k:key - out.log </dev/null 2>&1 || true)
  if grep -qF "Input file '-' not found" <<<"$said"; then
    rm -rf "$probe"
    fail "veskel does not read standard input for the source name '-'"
  fi
  (cd "$probe" && "$veskel" -k:key in.log - </dev/null >/dev/null 2>&1 || true)
  if [ -e "$probe/-" ]; then
    rm -rf "$probe"
    fail "veskel does not write standard output for the destination name '-'"
  fi
  rm -rf "$probe"
}

# A scratch directory of this run's own ($scratch), removed at exit after the clean-up commands
# that the test registers with on_exit.
exit_commands=()
on_exit() {
  exit_commands+=("$1")
}
run_exit_commands() {
  local status=$? command
  for command in "${exit_commands[@]}"; do
    eval "$command" || true
  done
  [ -n "${scratch:-}" ] && rm -rf "$scratch"
  exit "$status"
}
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/pellamy-$1.XXXXXX")
  trap run_exit_commands EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Prints a TCP port of the loopback interface that is free at this moment.
free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

# pseudonym KEY_FILE TEXT: the first 8 lower-case hex digits of HMAC-SHA256 with the bytes of
# KEY_FILE as key and TEXT (UTF-8 here) encoded as UTF-16LE as message.
pseudonym() {
  python3 -c 'import hashlib, hmac, sys
key = open(sys.argv[1], "rb").read()
print(hmac.new(key, sys.argv[2].encode("utf-16-le"), hashlib.sha256).hexdigest()[:8])' "$1" "$2"
}

# A key file with bytes that a careless reader would lose: NUL, a byte that is not UTF-8 and a
# line end (CR LF) at its end.
write_key_file() {
  printf 'pellamy\000integration key \377\r\n' >"$1"
}
