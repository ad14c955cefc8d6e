#!/usr/bin/env bash
# veskel as the piped access logger of Apache httpd:
#
#   apache_piped_log.sh VESKEL            veskel -k:KEY - - anonymises the log as httpd writes it
#   apache_piped_log.sh --stand-in        cat takes veskel's place: proves the harness itself
#
# httpd runs from a configuration of its own in a scratch directory, on 127.0.0.1 and a free port,
# with mod_remoteip taking each request's client address from X-Forwarded-For. curl sends
# requests with IPv4 and IPv6 forwarded addresses, httpd restarts gracefully, more requests
# follow, and httpd stops. The log then holds exactly one line per request: with veskel each
# line is cut after the request and begins with the keyed pseudonym of its address, computed
# here on its own; with the stand-in each line is the raw line with the raw address.
# PELLAMY_PIPED_LOGGER, when set, is the shell command that httpd pipes to instead of veskel or
# cat (it writes to standard output; the expectations stay those of the mode).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

# shellcheck source=httpd.sh
. "$here/httpd.sh"
httpd_arguments apache_piped_log.sh "$@"

make_scratch apache
# The children of httpd run as www-data when it starts as root: they must reach the documents.
chmod 755 "$scratch"
mkdir "$scratch/htdocs" "$scratch/run"
printf 'hello\n' >"$scratch/htdocs/hello.txt"
chmod -R a+rX "$scratch/htdocs"
write_key_file "$scratch/key"

if $stand_in; then
  logger=${PELLAMY_PIPED_LOGGER:-cat}
else
  logger=${PELLAMY_PIPED_LOGGER:-"'$veskel' -k:'$scratch/key' - -"}
fi
# httpd starts the logger through this script: it notes the logger's process id (after exec,
# the logger's own) so that the test can wait for every logger to end.
cat >"$scratch/logger.sh" <<LOGGER
echo \$\$ >>'$scratch/loggers.pid'
exec $logger >>'$scratch/anon.log'
LOGGER

write_conf() {
  {
    httpd_conf_head "$1" notice
    cat <<CONF
RemoteIPHeader X-Forwarded-For
RemoteIPTrustedProxy 127.0.0.1 ::1
LogFormat "%a %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"" combined_client
CustomLog "||/bin/sh '$scratch/logger.sh'" combined_client
CONF
    httpd_conf_tail
  } >"$conf"
}

# The fields of /proc/PID/stat after the program name (which may hold blanks): state, parent,
# process group, ...
stat_fields() {
  local line
  line=$(cat "$1" 2>/dev/null) || return 1
  printf '%s\n' "${line##*) }"
}
alive() {  # a process that has ended but not yet been reaped counts as gone
  local state
  state=$(stat_fields "/proc/$1/stat" | awk '{ print $1 }') || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

loggers_started() {
  wc -l <"$scratch/loggers.pid" 2>/dev/null || echo 0
}

start_httpd write_conf
httpd_pid=$(cat "$pid_file")
echo "httpd $httpd_pid on 127.0.0.1:$port, logger: $logger"

# The requests: one forwarded client address each, and a number in the query that names the
# request in the log.
addresses=(192.0.2.1 198.51.100.23 2001:db8::1 203.0.113.200 2001:db8:85a3::8a2e:370:7334
  192.0.2.1 2001:db8::1 203.0.113.7 2001:db8:0:1::abcd 198.51.100.254)
sent=0
send_requests() {  # send_requests FIRST LAST: requests FIRST to LAST, one at a time
  local n
  for ((n = $1; n <= $2; n++)); do
    curl -sS --fail -o /dev/null --max-time 10 -H "X-Forwarded-For: ${addresses[n - 1]}" \
      -A "pellamy-integration/$n" "http://127.0.0.1:$port/hello.txt?request=$n" ||
      fail "request $n failed"
    sent=$n
  done
}

# Lines reach the log while httpd runs: the logger passes each one on as it arrives.
log_lines() {
  wc -l <"$scratch/anon.log" 2>/dev/null || echo 0
}
wait_for_lines() {
  local want=$1
  wait_until eval '[ "$(log_lines)" -ge "$want" ]' ||
    fail "after $wait_seconds s the log holds $(log_lines) line(s) of $want requests answered"
}

send_requests 1 5
wait_for_lines 5

loggers_before=$(loggers_started)
"$httpd" -f "$conf" -k graceful || fail "httpd -k graceful failed"
# The restart is done when httpd says so a second time and a new logger runs.
wait_until eval '[ "$(said_running)" -ge 2 ] && [ "$(loggers_started)" -gt "$loggers_before" ]' ||
  true
[ "$(said_running)" -ge 2 ] || fail "httpd did not come back from the graceful restart"
[ "$(loggers_started)" -gt "$loggers_before" ] || fail "httpd started no new logger on its restart"
[ "$httpd_pid" = "$(cat "$pid_file")" ] || fail "httpd has a new process id after a graceful restart"

send_requests 6 10
wait_for_lines 10

"$httpd" -f "$conf" -k stop || fail "httpd -k stop failed"
wait_until eval '! alive "$httpd_pid"' ||
  fail "httpd still runs $wait_seconds s after -k stop"
# Its children and loggers share its process group.
group_left() {
  local stat
  for stat in /proc/[0-9]*/stat; do
    stat_fields "$stat" | awk -v group="$httpd_pid" '$3 == group && $1 != "Z" { found = 1 }
      END { exit !found }' && return 0
  done
  return 1
}
wait_until eval '! group_left' ||
  fail "processes of httpd still run $wait_seconds s after it stopped"
while read -r logger_pid; do
  wait_until eval '! alive "$logger_pid"' ||
    fail "the piped logger $logger_pid still runs $wait_seconds s after httpd stopped"
done <"$scratch/loggers.pid"
echo "httpd stopped; $(wc -l <"$scratch/loggers.pid") logger(s) started and ended"

# Exactly one line per request: the expected lines, in the order of the requests, against the
# log's lines ordered by their request number (lines of different loggers may interleave).
{
  for ((n = 1; n <= sent; n++)); do
    address=${addresses[n - 1]}
    request="\"GET /hello.txt?request=$n HTTP/1.1\""
    if $stand_in; then
      echo "$n $address - - [TIME] $request 200 6 \"-\" \"pellamy-integration/$n\""
    else
      echo "$n $(pseudonym "$scratch/key" "$address") - - [TIME] $request"
    fi
  done
} >"$scratch/expected"
# The time stamp is httpd's: it only has to look like one.
time_stamp='\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}\]'
LC_ALL=C sed -E "s#^(.*)$time_stamp(.*request=([0-9]+) .*)\$#\3 \1[TIME]\2#" "$scratch/anon.log" |
  LC_ALL=C sort -s -n -k1,1 >"$scratch/actual"
if ! diff -u "$scratch/expected" "$scratch/actual"; then
  echo "--- the log as written:" >&2
  cat -A "$scratch/anon.log" >&2
  fail "the log does not hold exactly one expected line per request"
fi
echo "$sent requests, $sent lines as expected"
