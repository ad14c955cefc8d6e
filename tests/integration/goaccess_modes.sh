#!/usr/bin/env bash
# veskel's address modes read by a real log analyser, GoAccess (Debian's goaccess):
#
#   goaccess_modes.sh VESKEL
#
# A combined log written here (the same every run): a few hundred clients, IPv4 and IPv6, several
# of them in one IPv4 /24 or IPv6 /48, over four days, each client with a browser of its own and
# some of its requests missing (404). veskel anonymises it in each address mode, and GoAccess
# reads the original and each output with the combined format and writes its report as JSON. Per
# mode the unique visitors and the hosts GoAccess counts must be the expected ones (the log's
# generator counts them itself), and GoAccess must read every line.
#
# GoAccess counts a visitor per address, day and user agent; veskel's default layout cuts each
# line after its request, so GoAccess sees no user agent and no status in the outputs. Each client
# here keeps one user agent, and every run counts the visitors of 4xx answers too
# (--4xx-to-unique-count): without it GoAccess leaves out of the original a client whose day held
# only missing pages, which it cannot tell in the outputs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

veskel=${1:?usage: goaccess_modes.sh VESKEL}
require_programs goaccess python3
require_veskel_features "$veskel"
veskel=$(cd "$(dirname "$veskel")" && pwd)/$(basename "$veskel")

make_scratch goaccess
cd "$scratch"

# The log, and what GoAccess must count on it: lines, visitors (client and day), hosts, and both
# for the clients' networks as --Mask=24 leaves them (IPv6: 48 bits).
read -r lines visitors hosts masked_visitors masked_hosts < <(python3 - access.log <<'GENERATE'
import ipaddress, random, sys
rng = random.Random(31)
clients = []
for net in range(60):  # IPv4: 60 networks of one to seven clients
    for host in rng.sample(range(1, 255), rng.randint(1, 7)):
        clients.append("198.%d.%d.%d" % (18 + net // 40, net % 40 * 6, host))
for net in range(25):  # IPv6: 25 /48s of one to five clients, each in a /64 of its own
    for host in range(rng.randint(1, 5)):
        clients.append("2001:db8:%x:%x::%x" % (net * 7 + 1, host * 3, rng.randint(1, 0xffff)))
agents = ["Mozilla/5.0 (X11; Linux x86_64; rv:%d.0) Gecko/20100101 Firefox/%d.0" % (v, v)
          for v in range(100, 130)] + [
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
          "Chrome/%d.0.0.0 Safari/537.36" % v for v in range(100, 130)]
agent = {client: rng.choice(agents) for client in clients}
pages = ["/", "/index.html", "/about/", "/blog/2026/12/post.html", "/css/site.css", "/img/logo.png"]
events = []
for client in clients:
    for day in rng.sample(range(14, 18), rng.randint(1, 4)):
        for _ in range(rng.randint(1, 5)):
            events.append((day, rng.randrange(86400), client))
events.sort()
def masked(client):
    address = ipaddress.ip_address(client)
    bits = 24 if address.version == 4 else 48
    return ipaddress.ip_network("%s/%d" % (client, bits), strict=False).network_address
with open(sys.argv[1], "w", newline="\n") as log:
    for day, second, client in events:
        missing = rng.random() < 0.15
        log.write('%s - - [%02d/Dec/2026:%02d:%02d:%02d +0000] "GET %s HTTP/1.1" %d %d "%s" "%s"\n' % (
            client, day, second // 3600, second // 60 % 60, second % 60,
            "/old/page-%d.html" % rng.randrange(50) if missing else rng.choice(pages),
            404 if missing else 200, 196 if missing else rng.randrange(200, 40000),
            "-" if rng.random() < 0.5 else "https://search.example/?q=pellamy", agent[client]))
print(len(events), len({(c, d) for d, _, c in events}), len(clients),
      len({(masked(c), d) for d, _, c in events}), len({masked(c) for c in clients}))
GENERATE
)
echo "log: $lines lines, $hosts clients, $visitors visitors; masked: $masked_hosts networks, $masked_visitors visitors"
[ "$masked_visitors" -lt "$visitors" ] || fail "no two clients of the log share a network"

write_key_file key
printf 'sixteen byte key' >ip.key
printf 'pfx key, first half; pfx key 2nd' >pfx.key  # 32 bytes, two different halves
chmod 600 key ip.key pfx.key

# report LOG ARGUMENT...: GoAccess's report of LOG as JSON (no terminal, no configuration file
# of this machine or its user, month names in English); prints its valid and failed lines,
# visitors and hosts.
report() {
  local log=$1
  shift
  HOME=$scratch LC_ALL=C goaccess "$log" --log-format=COMBINED --no-global-config --4xx-to-unique-count "$@" \
    -o "$log.json" </dev/null >"$log.goaccess" 2>&1 ||
    { cat "$log.goaccess" >&2; fail "goaccess $* on $log failed"; }
  python3 -c 'import json, sys
report = json.load(open(sys.argv[1]))
general = report["general"]
print(general["valid_requests"], general["failed_requests"], general["unique_visitors"],
      report["hosts"]["metadata"]["data"]["total"]["value"])' "$log.json"
}

read -r valid failed original_visitors original_hosts < <(report access.log)
echo "original: $valid lines read, $failed failed, $original_visitors visitors, $original_hosts hosts"
[ "$valid" -eq "$lines" ] || fail "GoAccess read $valid lines of $lines"
[ "$failed" -eq 0 ] || fail "GoAccess failed on $failed lines of the log"
[ "$original_visitors" -eq "$visitors" ] ||
  fail "GoAccess counts $original_visitors visitors in the log, not $visitors"
[ "$original_hosts" -eq "$hosts" ] || fail "GoAccess counts $original_hosts hosts in the log, not $hosts"

# The modes: name|input|veskel's arguments|GoAccess's arguments|visitors|hosts expected. The
# default pseudonyms are no addresses: GoAccess takes them with --no-ip-validation only. Keyed by
# day, one client seen on two days is two hosts; GoAccess counts visitors per day, so their
# number stays. The prefix-preserving output, masked, gives the original's networks again. Every
# output is written without the byte-order mark (--NoBom) that veskel puts at the start of an
# output file by default: GoAccess would take it for part of the first line's address, an invalid
# one (a line lost), or one host and visitor more with --no-ip-validation.
modes=(
  "pseudonyms|access.log||--no-ip-validation|$visitors|$hosts"
  "keyed pseudonyms|access.log|-k key|--no-ip-validation|$visitors|$hosts"
  "keyed by day|access.log|-k key -r day|--no-ip-validation|$visitors|$visitors"
  "mask 24|access.log|--Mask=24||$masked_visitors|$masked_hosts"
  "encrypted|access.log|--Encrypt=ip.key||$visitors|$hosts"
  "prefix-preserving|access.log|--Prefix=pfx.key||$visitors|$hosts"
  "prefix-preserving, mask 24|prefix-preserving.log|--Mask=24||$masked_visitors|$masked_hosts"
)
for mode in "${modes[@]}"; do
  IFS='|' read -r name input veskel_arguments goaccess_arguments want_visitors want_hosts <<<"$mode"
  out=$(tr -c 'a-z0-9\n' - <<<"$name").log
  # shellcheck disable=SC2086 # the arguments of the table are words
  "$veskel" -q --NoBom $veskel_arguments "$input" "$out" </dev/null >"$out.console" 2>&1 ||
    { cat "$out.console" >&2; fail "veskel $veskel_arguments failed"; }
  [ ! -s "$out.console" ] || { cat "$out.console" >&2; fail "veskel $veskel_arguments said something"; }
  # shellcheck disable=SC2086
  read -r valid failed got_visitors got_hosts < <(report "$out" $goaccess_arguments)
  echo "$name: $valid lines read, $failed failed, $got_visitors visitors, $got_hosts hosts"
  [ "$valid" -eq "$lines" ] || fail "GoAccess read $valid lines of $name, of $lines"
  [ "$failed" -eq 0 ] || fail "GoAccess failed on $failed lines of $name"
  [ "$got_visitors" -eq "$want_visitors" ] ||
    fail "GoAccess counts $got_visitors visitors in $name, not $want_visitors"
  [ "$got_hosts" -eq "$want_hosts" ] || fail "GoAccess counts $got_hosts hosts in $name, not $want_hosts"
done
echo "GoAccess counts the original's visitors in every mode, and the networks' under a mask"
