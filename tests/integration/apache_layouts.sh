#!/usr/bin/env bash
# veskel's layouts (--Format) on the logs that Apache httpd writes itself:
#
#   apache_layouts.sh VESKEL          veskel anonymises each log in the layout it needs
#   apache_layouts.sh --stand-in      cat takes veskel's place: proves the harness itself
#
# httpd runs from a configuration of its own in a scratch directory, on 127.0.0.1 and a free port,
# with two name-based virtual hosts. www.example.org takes each client address from
# X-Forwarded-For (mod_remoteip) and logs in Debian's vhost_combined format (its definition taken
# from the installed apache2.conf); lb.example.org stands behind a load balancer and writes the
# X-Forwarded-For list first, once unquoted ("%{X-Forwarded-For}i %h ...") and once quoted. The
# error log runs at LogLevel info. curl sends requests from IPv4 and IPv6 clients that are
# answered, denied (Require all denied) and missing (404), with a referrer that holds a name.
# hostile.example.org, the first and so the default host, logs the list both ways too, and its
# own error log at LogLevel debug: its clients send X-Forwarded-For headers that shift the fields
# (a blank, a double quote) and request lines with an address as the method or the target.
#
# Then veskel reads what httpd wrote: --Format=vhost, --Format=xff (both logs) and --Format=error.
# Each output line is the expected one with the pseudonym that this test computes itself, no
# client address of the test is left anywhere, and the default layout replaces them too in the
# vhost and the X-Forwarded-For logs, naming the layout each needs in a warning. The hostile
# clients' logs and both error logs go through their own layout, the default one and any: no
# line lost, no address left. With the stand-in the logs themselves must hold the expected lines
# with the addresses in clear (what follows the request cut off here).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

# shellcheck source=httpd.sh
. "$here/httpd.sh"
httpd_arguments apache_layouts.sh "$@"

make_scratch layouts
# The children of httpd run as www-data when it starts as root: they must reach the documents
# and the logs are written by the parent.
chmod 755 "$scratch"
mkdir "$scratch/htdocs" "$scratch/htdocs/private" "$scratch/run" "$scratch/out"
printf 'hello\n' >"$scratch/htdocs/hello.txt"
printf 'secret\n' >"$scratch/htdocs/private/secret.txt"
chmod -R a+rX "$scratch/htdocs"
write_key_file "$scratch/key"

# Debian's vhost_combined, as the installed httpd defines it; the known definition elsewhere.
vhost_combined=$(grep -E '^[[:space:]]*LogFormat[[:space:]].*[[:space:]]vhost_combined[[:space:]]*$' \
  /etc/apache2/apache2.conf 2>/dev/null | head -n 1 || true)
if [ -z "$vhost_combined" ]; then
  vhost_combined='LogFormat "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"" vhost_combined'
fi
echo "$vhost_combined"

write_conf() {
  {
    httpd_conf_head "$1" info
    cat <<CONF
<Directory "$scratch/htdocs/private">
  Require all denied
</Directory>
$vhost_combined
LogFormat "%{X-Forwarded-For}i %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"" xff_first
LogFormat "\"%{X-Forwarded-For}i\" %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"" xff_quoted
<VirtualHost 127.0.0.1:$1>
  ServerName hostile.example.org:$1
  ErrorLog "$scratch/hostile-error.log"
  LogLevel debug
  CustomLog "$scratch/hostile-xff.log" xff_first
  CustomLog "$scratch/hostile-xff-quoted.log" xff_quoted
</VirtualHost>
<VirtualHost 127.0.0.1:$1>
  ServerName www.example.org:$1
  RemoteIPHeader X-Forwarded-For
  RemoteIPTrustedProxy 127.0.0.1 ::1
  CustomLog "$scratch/vhost.log" vhost_combined
</VirtualHost>
<VirtualHost 127.0.0.1:$1>
  ServerName lb.example.org:$1
  CustomLog "$scratch/xff.log" xff_first
  CustomLog "$scratch/xff-quoted.log" xff_quoted
</VirtualHost>
CONF
    httpd_conf_tail
  } >"$conf"
}

start_httpd write_conf
echo "httpd $(cat "$pid_file") on 127.0.0.1:$port"

# The requests, one a line: the virtual host (www: the address comes from X-Forwarded-For; lb:
# the load balancer's list is logged), the X-Forwarded-For header ("" for none), the path and
# the status httpd answers with. The number of the request goes into its query.
referrer='https://intranet.example.org/people?name=alice.miller'
requests=(
  "www|192.0.2.10|/hello.txt|200"
  "www|2001:db8::7|/private/secret.txt|403"
  "www|198.51.100.23|/missing.html|404"
  "www|2001:db8:85a3::8a2e:370:7334|/missing.html|404"
  "www|203.0.113.77|/private/|403"
  "www|2001:db8::7|/hello.txt|200"
  "lb|192.0.2.10, 10.20.30.40|/hello.txt|200"
  "lb|2001:db8::7|/private/secret.txt|403"
  "lb|198.51.100.23, 2001:db8:85a3::8a2e:370:7334, 203.0.113.77|/missing.html|404"
  "lb||/hello.txt|200"
)
# Every client address above, and the load balancer's: none may stay in veskel's output.
client_addresses=(192.0.2.10 2001:db8::7 198.51.100.23 2001:db8:85a3::8a2e:370:7334 203.0.113.77
  10.20.30.40 127.0.0.1)

lines_of() {
  if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi
}
# Waits until the log holds the given number of lines: a request is logged after its answer, so
# the next one waits for it and the lines keep the order of the requests.
wait_for_lines() {
  local file=$1 want=$2
  wait_until eval '[ "$(lines_of "$file")" -ge "$want" ]' ||
    fail "after $wait_seconds s $file holds $(lines_of "$file") line(s), not $want"
}

www_lines=0
lb_lines=0
for n in "${!requests[@]}"; do
  IFS='|' read -r host forwarded path status <<<"${requests[n]}"
  headers=(-H "Host: $host.example.org")
  [ -n "$forwarded" ] && headers+=(-H "X-Forwarded-For: $forwarded")
  answered=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 "${headers[@]}" \
    -e "$referrer" -A "pellamy-layouts/$((n + 1))" \
    "http://127.0.0.1:$port$path?request=$((n + 1))") || fail "request $((n + 1)) failed"
  [ "$answered" = "$status" ] || fail "request $((n + 1)) was answered with $answered, not $status"
  if [ "$host" = www ]; then
    www_lines=$((www_lines + 1))
    wait_for_lines "$scratch/vhost.log" "$www_lines"
  else
    lb_lines=$((lb_lines + 1))
    wait_for_lines "$scratch/xff.log" "$lb_lines"
    wait_for_lines "$scratch/xff-quoted.log" "$lb_lines"
  fi
done

# Clients that mean harm, on hostile.example.org, the first virtual host: httpd's default for a
# request it cannot give to a name. Each sends an X-Forwarded-For header ("" for none) that shifts
# the fields of the log (a blank inside, a double quote that httpd writes as \"), or a request
# line with an address as its method or its target; the line: header|method|target|status. This
# host's error log runs at LogLevel debug, where httpd also quotes what it could not parse.
hostile=(
  "192.0.2.5 198.51.100.6|GET|/hello.txt|200"
  '192.0.2.5", 192.0.2.6|GET|/missing.html|404'
  "unknown, 2001:db8::5|GET|/private/secret.txt|403"
  "for=192.0.2.8|203.0.113.99|/hello.txt|501"
  "198.51.100.7|GET|203.0.113.99|400"
  "|GET|http://[2001:db8::9]:8080/hello.txt|200"
)
hostile_addresses=(192.0.2.5 198.51.100.6 192.0.2.6 2001:db8::5 192.0.2.8 203.0.113.99
  198.51.100.7 2001:db8::9 127.0.0.1)
for n in "${!hostile[@]}"; do
  IFS='|' read -r forwarded method target status <<<"${hostile[n]}"
  headers=(-H "Host: hostile.example.org")
  [ -n "$forwarded" ] && headers+=(-H "X-Forwarded-For: $forwarded")
  answered=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 "${headers[@]}" \
    -X "$method" --request-target "$target" -A "pellamy-hostile/$((n + 1))" \
    "http://127.0.0.1:$port/") || fail "hostile request $((n + 1)) failed"
  [ "$answered" = "$status" ] ||
    fail "hostile request $((n + 1)) was answered with $answered, not $status"
  wait_for_lines "$scratch/hostile-xff.log" $((n + 1))
  wait_for_lines "$scratch/hostile-xff-quoted.log" $((n + 1))
done
stop_httpd
echo "${#requests[@]} requests and ${#hostile[@]} hostile ones; httpd stopped"

# The pseudonyms of every client address, worked out here in one go: the first 8 hex digits of
# MD5 (veskel without a key) and of HMAC-SHA256 with the key file, over the UTF-16LE text.
declare -A plain_names keyed_names
if ! $stand_in; then
  while read -r address plain keyed; do
    plain_names[$address]=$plain
    keyed_names[$address]=$keyed
  done < <(python3 - "$scratch/key" "${client_addresses[@]}" <<'PSEUDONYMS'
import hashlib, hmac, sys
key = open(sys.argv[1], "rb").read()
for address in sys.argv[2:]:
    text = address.encode("utf-16-le")
    print(address, hashlib.md5(text).hexdigest()[:8],
          hmac.new(key, text, hashlib.sha256).hexdigest()[:8])
PSEUDONYMS
  )
fi
# name KEY_FILE ADDRESS: the address as the expected output shows it: in clear for the stand-in,
# else its pseudonym (MD5 for KEY_FILE "", else HMAC-SHA256 with the test's key file).
name() {
  if $stand_in; then
    printf '%s' "$2"
  elif [ -z "$1" ]; then
    printf '%s' "${plain_names[$2]:?no pseudonym of $2}"
  else
    printf '%s' "${keyed_names[$2]:?no pseudonym of $2}"
  fi
}

# The anonymiser under test: veskel, or the stand-in that copies the log and cuts each line after
# its first double-quoted field after the address list, as veskel's access-log layouts do.
run_layout() {  # run_layout LOG OUT ARGUMENTS...
  local log=$1 out=$2
  shift 2
  if $stand_in; then
    sed -E 's/^(("[^"]*" )?[^"]*"[^"]*").*$/\1/' "$log" >"$out"
  else
    "$veskel" "$@" "$log" "$out.bom" </dev/null >"$out.console" ||
      { cat "$out.console" >&2; fail "veskel $* $log failed"; }
    [ "$(head -c 3 "$out.bom" | od -An -tx1 | tr -d ' \n')" = efbbbf ] ||
      fail "veskel's output of $log does not start with a byte-order mark"
    tail -c +4 "$out.bom" >"$out"
  fi
}

time_stamp='\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}\]'
compare() {  # compare EXPECTED ACTUAL LOG: the time stamps of the access logs as [TIME]
  LC_ALL=C sed -E "s#$time_stamp#[TIME]#" "$2" >"$2.timeless"
  if ! diff -u "$1" "$2.timeless"; then
    echo "--- $3 as httpd wrote it:" >&2
    cat -A "$3" >&2
    fail "the output of $3 is not the expected one"
  fi
}

# The vhost_combined log, plain pseudonyms (no key).
: >"$scratch/vhost.expected"
for n in "${!requests[@]}"; do
  IFS='|' read -r host forwarded path status <<<"${requests[n]}"
  [ "$host" = www ] || continue
  echo "www.example.org:$port $(name "" "$forwarded") - - [TIME] \"GET $path?request=$((n + 1)) HTTP/1.1\"" \
    >>"$scratch/vhost.expected"
done
run_layout "$scratch/vhost.log" "$scratch/out/vhost" --Format=vhost
compare "$scratch/vhost.expected" "$scratch/out/vhost" "$scratch/vhost.log"

# The X-Forwarded-For lists: each address its own pseudonym, separators and "-" kept; the keyed
# pseudonyms, the key file given as the next argument and as a glued value.
xff_names() {  # xff_names KEY_FILE LIST
  local list=$2 result="" address
  if [ -z "$list" ]; then
    printf -- '-'
    return
  fi
  while [ -n "$list" ]; do
    address=${list%%, *}
    result+=$(name "$1" "$address")
    [ "$address" = "$list" ] && break
    result+=', '
    list=${list#*, }
  done
  printf '%s' "$result"
}
: >"$scratch/xff.expected"
: >"$scratch/xff-quoted.expected"
for n in "${!requests[@]}"; do
  IFS='|' read -r host forwarded path status <<<"${requests[n]}"
  [ "$host" = lb ] || continue
  rest="$(name "$scratch/key" 127.0.0.1) - - [TIME] \"GET $path?request=$((n + 1)) HTTP/1.1\""
  echo "$(xff_names "$scratch/key" "$forwarded") $rest" >>"$scratch/xff.expected"
  echo "\"$(xff_names "$scratch/key" "$forwarded")\" $rest" >>"$scratch/xff-quoted.expected"
done
run_layout "$scratch/xff.log" "$scratch/out/xff" --Format=xff -k "$scratch/key"
compare "$scratch/xff.expected" "$scratch/out/xff" "$scratch/xff.log"
run_layout "$scratch/xff-quoted.log" "$scratch/out/xff-quoted" "-k:$scratch/key" -f xff
compare "$scratch/xff-quoted.expected" "$scratch/out/xff-quoted" "$scratch/xff-quoted.log"

# The error log: the whole log against what the test makes of httpd's lines itself, then the
# lines of the denied and missing requests, each with its client.
if $stand_in; then
  cp "$scratch/error.log" "$scratch/out/error"
  grep -qF ", referer: $referrer" "$scratch/out/error" || fail "the error log names no referrer"
else
  "$veskel" --Format=error -k "$scratch/key" "$scratch/error.log" "$scratch/out/error.bom" \
    </dev/null >"$scratch/out/error.console" ||
    { cat "$scratch/out/error.console" >&2; fail "veskel --Format=error failed"; }
  tail -c +4 "$scratch/out/error.bom" >"$scratch/out/error"
  # [client ADDRESS:PORT] and [remote ADDRESS:PORT]: the port after the last colon goes, the
  # address gets its pseudonym; a trailing ", referer: URL" goes.
  python3 - "$scratch/key" "$scratch/error.log" >"$scratch/error.expected" <<'MODEL'
import hashlib, hmac, re, sys
key = open(sys.argv[1], "rb").read()
def pseudonym(address):
    return hmac.new(key, address.encode("utf-16-le"), hashlib.sha256).hexdigest()[:8]
for line in open(sys.argv[2], encoding="utf-8", newline="\n"):
    line = line.rstrip("\n")
    line = re.sub(r"\[(client|remote) ([^\] ]+):[0-9]+\]",
                  lambda m: "[%s %s]" % (m.group(1), pseudonym(m.group(2))), line)
    line = re.sub(r", referer: [^ ]*$", "", line)
    print(line)
MODEL
  if ! diff -u "$scratch/error.expected" "$scratch/out/error"; then
    cat -A "$scratch/error.log" >&2
    fail "the output of the error log is not the expected one"
  fi
  grep -qF 'referer' "$scratch/out/error" && fail "a referrer is left in the error log's output"
fi
for n in "${!requests[@]}"; do
  IFS='|' read -r host forwarded path status <<<"${requests[n]}"
  if [ "$host" != www ] || [ "$status" = 200 ]; then continue; fi
  if [ "$status" = 403 ]; then
    message="AH01630: client denied by server configuration: $scratch/htdocs$path"
  else
    message="AH00128: File does not exist: $scratch/htdocs$path"
  fi
  client="[client $(name "$scratch/key" "$forwarded")"
  if $stand_in; then client+=":"; else client+="]"; fi
  grep -F -- "$client" "$scratch/out/error" | grep -qF -- "$message" ||
    fail "the error log has no line of request $((n + 1)) ($client ... $message)"
done

# Every client address gone from veskel's output, and present in the stand-in's: so the search
# would have found one left behind.
for address in "${client_addresses[@]}"; do
  for out in vhost xff xff-quoted error; do
    [ -f "$scratch/out/$out" ] || continue
    if grep -qF -- "$address" "$scratch/out/$out"; then
      $stand_in || fail "the address $address is left in clear in the output of $out"
      found_in_stand_in=true
    fi
  done
done
$stand_in && [ "${found_in_stand_in:-false}" = false ] && fail "the stand-in's output holds no address"

# The default layout on these logs: every line written, status 0, no client address left, and
# one warning that names the layout that knows where their client stands.
if ! $stand_in; then
  stray() {  # stray LOG LAYOUT
    local out status=0 said address
    out=$scratch/out/stray-$(basename "$1")
    said=$("$veskel" "$1" "$out" </dev/null) || status=$?
    [ "$status" -eq 0 ] || fail "the default layout on $1 ended with $status, not 0"
    grep -qE "^Warning: [0-9]+ lines? held an address outside the first word, replaced; this log fits --Format=$2[.]\$" \
      <<<"${said//$'\r'/$'\n'}" || fail "the default layout on $1 said: $said"
    [ "$(tail -c +4 "$out" | wc -l)" -eq "$(wc -l <"$1")" ] ||
      fail "the default layout on $1 lost lines"
    for address in "${client_addresses[@]}"; do
      grep -qF -- "$address" "$out" && fail "the default layout left $address in clear in $out"
    done
    return 0
  }
  stray "$scratch/vhost.log" vhost
  stray "$scratch/xff.log" xff
fi

# Every log httpd wrote, the hostile clients' too, in the layout made for it, in the default
# layout and in any: status 0, one output line for each line read, and nothing left that the
# test can tell is an address: a dotted quad anywhere, or one of the test's own addresses. The
# default layout keeps the text of the request after its first word as written (a target
# "GET 203.0.113.99"): its last quoted field is searched up to its first blank only. The stand-in
# copies each log, and the search must find an address in every copy.
dotted_quad='(^|[^0-9.])[0-9]{1,3}([.][0-9]{1,3}){3}([^0-9.]|$)'
addresses_in() {  # addresses_in FILE: the lines of FILE that hold an address
  local address
  grep -nE "$dotted_quad" "$1" || true
  for address in "${client_addresses[@]}" "${hostile_addresses[@]}"; do
    grep -nF -- "$address" "$1" || true
  done
}
leaves_no_address() {  # leaves_no_address LOG LAYOUT ("default": no --Format)
  local log=$scratch/$1 layout=$2 out=$scratch/out/all-$1-$2 searched left
  local arguments=(--NoBom -k "$scratch/key")
  [ "$layout" = default ] || arguments+=("--Format=$layout")
  if $stand_in; then
    cp "$log" "$out"
  elif ! "$veskel" "${arguments[@]}" "$log" "$out" </dev/null >"$out.console" 2>&1; then
    cat "$out.console" >&2
    fail "veskel in the layout $layout on $1 failed"
  fi
  [ "$(wc -l <"$out")" -eq "$(wc -l <"$log")" ] ||
    fail "veskel in the layout $layout wrote $(wc -l <"$out") lines of the $(wc -l <"$log") in $1"
  searched=$out
  if [ "$layout" = default ]; then
    LC_ALL=C sed -E 's/("[^" ]*) [^"]*"$/\1"/' "$out" >"$out.searched"
    searched=$out.searched
  fi
  left=$(addresses_in "$searched")
  if $stand_in; then
    [ -n "$left" ] || fail "the search finds no address in $1 as httpd wrote it"
  elif [ -n "$left" ]; then
    echo "--- $1 as httpd wrote it:" >&2
    cat -A "$log" >&2
    fail "veskel in the layout $layout left an address of $1 in clear: $left"
  fi
}
for log in hostile-xff.log hostile-xff-quoted.log; do
  for layout in xff default any; do leaves_no_address "$log" "$layout"; done
done
for log in error.log hostile-error.log; do
  for layout in error default any; do leaves_no_address "$log" "$layout"; done
done
echo "vhost, X-Forwarded-For and error logs as expected; no address left in any layout"
