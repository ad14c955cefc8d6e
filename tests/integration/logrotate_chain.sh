#!/usr/bin/env bash
# The logs that logrotate rotates, through the whole chain:
#
#   logrotate_chain.sh SKEINOR TOLVANE VESKEL
#
# logrotate, with the stanza that Debian ships for apache2 (daily, missingok, rotate 14, compress,
# delaycompress, notifempty, create; no scripts, nothing to reload), rotates an access log 16 times
# with -f; between the rotations the log grows by new lines of its own (some batches with CR LF
# line ends, some with a byte-order mark at the start, one of several thousand lines, non-ASCII
# text). That leaves access.log (the live log), access.log.1 plain and access.log.2.gz to
# access.log.14.gz. Then, in that folder:
#
#   tolvane -y "access.log.*"          the oldest rotation becomes file.001, access.log.1 file.014
#   skeinor "file.*" joined.log        reads 13 compressed files and a plain one
#   veskel joined.log anon.log
#
# joined.log must be, byte for byte, the byte-order mark and then the lines of the rotations,
# oldest first, each with LF (a leading byte-order mark of a rotation dropped); anon.log the
# byte-order mark and each of those lines anonymised, as computed here on its own (MD5 of the
# client address as UTF-16LE, line cut after the request). The live log takes no part.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

usage='usage: logrotate_chain.sh SKEINOR TOLVANE VESKEL'
# The programs run in other folders than this one: a relative path is made absolute.
absolute() {
  case $1 in
    /*) echo "$1" ;;
    */*) echo "$PWD/$1" ;;
    *) command -v "$1" || echo "$1" ;;
  esac
}
skeinor=$(absolute "${1:?$usage}")
tolvane=$(absolute "${2:?$usage}")
veskel=$(absolute "${3:?$usage}")
require_programs logrotate gzip python3 "$skeinor" "$tolvane" "$veskel"

make_scratch logrotate
cd "$scratch"

# The lines of batch N (1 to 17), as bytes on standard output. Batches differ in length, line ends
# and byte-order mark; every line names its batch and its number within it.
cat >batch.py <<'PYTHON'
import sys

batch = int(sys.argv[1])
count = 4000 if batch == 9 else 3 + (batch * 7) % 11
crlf = batch in (6, 11, 14)
bom = batch in (4, 11, 16)
addresses = ["192.0.2.1", "198.51.100.23", "2001:db8::1", "203.0.113.200",
             "2001:db8:85a3::8a2e:370:7334", "192.0.2.2", "m\u00fcnchen.example", "10.0.0.7"]
paths = ["/index.html", "/caf\u00e9/men\u00fc?lang=de", "/search?q=%22a+b%22", "/smile/\U0001f600",
         "/", "-"]
lines = []
for n in range(1, count + 1):
    address = addresses[(batch * 3 + n) % len(addresses)]
    path = paths[(batch + n) % len(paths)]
    request = "-" if path == "-" else f"GET {path}&batch={batch}&line={n} HTTP/1.1"
    lines.append(f'{address} - user{n % 3} [{batch:02d}/Mar/2026:{n % 24:02d}:{n % 60:02d}:07 +0100] '
                 f'"{request}" {200 + n % 5} {n * 37} "http://example.org/?b={batch}" '
                 f'"agent \\"quoted\\" {batch}/{n}"')
text = "".join(line + ("\r\n" if crlf else "\n") for line in lines)
sys.stdout.buffer.write((b"\xef\xbb\xbf" if bom else b"") + text.encode("utf-8"))
PYTHON

logs=$scratch/logs
mkdir batches "$logs"
# logrotate refuses a log folder that others may write to.
chmod 755 "$logs"
if [ "$(id -u)" -eq 0 ] && getent group adm >/dev/null 2>&1; then
  create='create 640 root adm'
else
  create='create'
fi
cat >logrotate.conf <<CONF
$logs/access.log {
	daily
	missingok
	rotate 14
	compress
	delaycompress
	notifempty
	$create
}
CONF
chmod 644 logrotate.conf

for batch in $(seq 1 16); do
  python3 batch.py "$batch" >"batches/$batch"
  cat "batches/$batch" >>"$logs/access.log"
  logrotate -f -s "$scratch/logrotate.state" logrotate.conf >>logrotate.out 2>&1 ||
    { cat logrotate.out >&2; fail "logrotate failed on rotation $batch"; }
done
# The live log holds lines that no rotation has yet.
python3 batch.py 17 >batches/17
cat batches/17 >>"$logs/access.log"

# What logrotate left: the live log, .1 plain, .2.gz to .14.gz, the newest rotation with the
# lowest number. Rotations 1 and 2 are gone.
expected_names=$(
  echo access.log
  echo access.log.1
  for n in $(seq 2 14); do echo "access.log.$n.gz"; done
)
actual_names=$(cd "$logs" && ls -1 | LC_ALL=C sort)
[ "$(LC_ALL=C sort <<<"$expected_names")" = "$actual_names" ] ||
  fail "logrotate left other files than expected: $(tr '\n' ' ' <<<"$actual_names")"
cmp -s "$logs/access.log" batches/17 || fail "access.log does not hold the lines written last"
cmp -s "$logs/access.log.1" batches/16 || fail "access.log.1 is not the last rotation, uncompressed"
for n in $(seq 2 14); do
  gzip -dc "$logs/access.log.$n.gz" | cmp -s - "batches/$((17 - n))" ||
    fail "access.log.$n.gz does not decompress to rotation $((17 - n))"
done
echo "logrotate: 16 rotations, access.log.1 and access.log.2.gz to access.log.14.gz kept"

# The rotations as logrotate left them, decompressed here with gzip: what the chain must give is
# computed from these.
mkdir rotations
cp "$logs/access.log.1" rotations/1
for n in $(seq 2 14); do
  gzip -dc "$logs/access.log.$n.gz" >"rotations/$n"
done

# Each rotation's digest, to follow it through tolvane's renaming.
declare -A digest_of
for name in access.log.1 $(seq -f 'access.log.%g.gz' 2 14); do
  digest_of[$name]=$(sha256sum <"$logs/$name")
done

cd "$logs"
status=0
"$tolvane" -y "access.log.*" </dev/null >"$scratch/tolvane.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/tolvane.out" >&2; fail "tolvane ended with status $status"; }
# access.log.N(.gz) becomes file.(15 - N): the oldest rotation file.001, access.log.1 file.014.
for n in $(seq 1 14); do
  old=access.log.$n
  [ "$n" -ge 2 ] && old=$old.gz
  new=$(printf 'file.%03d' $((15 - n)))
  [ -f "$new" ] || { cat "$scratch/tolvane.out" >&2; fail "tolvane did not rename $old to $new"; }
  [ "$(sha256sum <"$new")" = "${digest_of[$old]}" ] ||
    { cat "$scratch/tolvane.out" >&2; fail "$new is not what $old was"; }
done
leftover=$(ls -1d access.log.* 2>/dev/null || true)
[ -z "$leftover" ] || fail "tolvane left $(tr '\n' ' ' <<<"$leftover")"
[ -f access.log ] || fail "tolvane touched access.log, which its mask does not match"

status=0
"$skeinor" "file.*" joined.log </dev/null >"$scratch/skeinor.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/skeinor.out" >&2; fail "skeinor ended with status $status"; }
if grep -q 'Error' "$scratch/skeinor.out" || [ ! -f joined.log ]; then
  cat "$scratch/skeinor.out" >&2
  fail "skeinor did not join the renamed rotations"
fi
status=0
"$veskel" joined.log anon.log </dev/null >"$scratch/veskel.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/veskel.out" >&2; fail "veskel ended with status $status"; }
if grep -q 'Error' "$scratch/veskel.out" || [ ! -f anon.log ]; then
  cat "$scratch/veskel.out" >&2
  fail "veskel did not anonymise the joined log"
fi

cd "$scratch"
# The expected bytes: the lines of the rotations, oldest first (access.log.14.gz down to
# access.log.1).
python3 - "$logs/joined.log" "$logs/anon.log" <<'PYTHON' || fail "the chain's output is not what the rotations give"
import hashlib, re, sys

BOM = b"\xef\xbb\xbf"


def lines_of(data):
    if data.startswith(BOM):
        data = data[len(BOM):]
    lines = re.split("\r\n|\r|\n", data.decode("utf-8"))
    if lines[-1] == "":
        lines.pop()
    return lines


def anonymised(line):
    first = line.find('"')
    second = line.find('"', first + 1) if first >= 0 else -1
    if second < 0:
        return ""
    prefix = line[: second + 1]
    space = prefix.find(" ")
    if space < 0:
        return prefix
    return hashlib.md5(prefix[:space].encode("utf-16-le")).hexdigest()[:8] + prefix[space:]


def encoded(lines):
    return BOM + "".join(line + "\n" for line in lines).encode("utf-8")


lines = []
for n in range(14, 0, -1):
    lines += lines_of(open(f"rotations/{n}", "rb").read())


def compare(name, path, expected):
    actual = open(path, "rb").read()
    if actual == expected:
        print(f"{name}: {len(expected)} bytes as expected")
        return True
    if not actual.startswith(BOM):
        print(f"{name} does not begin with the byte-order mark: {actual[:8]!r}", file=sys.stderr)
    actual_lines, expected_lines = actual.split(b"\n"), expected.split(b"\n")
    for number, (a, e) in enumerate(zip(actual_lines, expected_lines), 1):
        if a != e:
            print(f"{name} line {number}: expected {e!r}\n{' ' * len(name)}    got {a!r}",
                  file=sys.stderr)
            break
    print(f"{name}: {len(actual_lines) - 1} lines written, {len(expected_lines) - 1} expected",
          file=sys.stderr)
    return False


joined_ok = compare("joined.log", sys.argv[1], encoded(lines))
anon_ok = compare("anon.log", sys.argv[2], encoded([anonymised(line) for line in lines]))
print(f"{len(lines)} lines from 14 rotations")
sys.exit(0 if joined_ok and anon_ok else 1)
PYTHON
