# shellcheck shell=bash
# A real Apache httpd for the integration tests (sourced after common.sh, not run): the
# command line of a test (VESKEL or --stand-in), the head of its configuration, and starting and
# stopping it on a free port of 127.0.0.1.
#
# httpd_arguments SCRIPT ARG...: sets stand_in and veskel, httpd and modules; skips the test when
# httpd, curl, python3 or a module is missing, or veskel lacks what the tests need.
httpd_arguments() {
  local script=$1
  shift
  stand_in=false
  if [ "${1:-}" = --stand-in ]; then
    stand_in=true
  else
    veskel=${1:?usage: $script VESKEL | --stand-in}
  fi
  httpd=/usr/sbin/apache2
  modules=/usr/lib/apache2/modules
  require_programs "$httpd" curl python3
  local module
  for module in mod_mpm_prefork mod_authz_core mod_remoteip; do
    [ -f "$modules/$module.so" ] || skip "$modules/$module.so is missing"
  done
  $stand_in || require_veskel_features "$veskel"
}

conf=
pid_file=

# httpd_conf_head PORT LOGLEVEL: the start of the configuration: the server on 127.0.0.1:PORT in
# the scratch folder, its error log at LOGLEVEL, the modules, and htdocs open to all.
httpd_conf_head() {
  cat <<CONF
ServerRoot "$scratch"
ServerName 127.0.0.1
Listen 127.0.0.1:$1
DefaultRuntimeDir "$scratch/run"
PidFile "$pid_file"
ErrorLog "$scratch/error.log"
LogLevel $2
LoadModule mpm_prefork_module "$modules/mod_mpm_prefork.so"
LoadModule authz_core_module "$modules/mod_authz_core.so"
LoadModule remoteip_module "$modules/mod_remoteip.so"
StartServers 2
MinSpareServers 1
MaxSpareServers 4
DocumentRoot "$scratch/htdocs"
<Directory "$scratch/htdocs">
  Require all granted
</Directory>
CONF
}

# httpd_conf_tail: the end of the configuration: as root, httpd's children run as www-data.
httpd_conf_tail() {
  if [ "$(id -u)" -eq 0 ]; then
    printf 'User www-data\nGroup www-data\n'
  fi
}

# Stops httpd whatever happened: politely, then its whole process group (httpd leads a group of
# its own when it detaches: its children and loggers).
stop_httpd() {
  local pid
  pid=$(cat "$pid_file" 2>/dev/null) || return 0
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    "$httpd" -f "$conf" -k stop >/dev/null 2>&1 || true
    wait_until eval '! kill -0 "$pid" 2>/dev/null' || kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
}

said_running() {
  grep -c 'resuming normal operations' "$scratch/error.log" 2>/dev/null || true
}

# start_httpd WRITE_CONF: starts httpd with the configuration WRITE_CONF PORT writes to $conf
# (scratch/httpd.conf; its process id goes to $pid_file), and stops it when the test ends; sets
# port. The free port may be taken by someone else before httpd
# binds it: then another. httpd says that it runs once it listens (a request to see that would
# land in the log).
start_httpd() {
  local write_conf=$1
  conf=$scratch/httpd.conf
  pid_file=$scratch/run/httpd.pid
  on_exit stop_httpd
  on_exit 'if [ "$status" -ne 0 ] && [ -f "$scratch/error.log" ]; then echo "--- error log of httpd:" >&2; tail -n 30 "$scratch/error.log" >&2; fi'
  port=
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    "$write_conf" "$port"
    if "$httpd" -f "$conf" -k start 2>"$scratch/start.err"; then
      wait_until eval '[ "$(said_running)" -ge 1 ]' && [ -s "$pid_file" ] && break
    fi
    grep -q 'Address already in use' "$scratch/start.err" "$scratch/error.log" 2>/dev/null ||
      { cat "$scratch/start.err" >&2; fail "httpd did not start"; }
    stop_httpd
    port=
  done
  [ -n "$port" ] || fail "httpd found no free port"
}
