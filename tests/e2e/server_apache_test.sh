#!/usr/bin/env bash
# The resident request server behind a real Apache httpd: the test program in
# server mode is deployed as the CGI program; the first request starts the
# server, and concurrent requests through Apache are all answered by it.
#   server_apache_test.sh PROGRAM
set -uo pipefail
source "$(dirname "$0")/apache_support.sh"
apache_test_begin server_apache "${1:?usage: server_apache_test.sh PROGRAM}"
marker=$dep/www/Temp/qv_admin_light.qvc_s
server_pid=
stop_resident_server() {
  # Without its marker the server ends and clears its files.
  rm -f "$marker"
  if [ -n "$server_pid" ]; then
    for _ in $(seq 100); do [ -d "/proc/$server_pid" ] || break; sleep 0.05; done
    kill -9 "$server_pid" 2>/dev/null
  fi
}
on_exit stop_resident_server

serve_start

first=$(curl -sS "$base?page=pid")
server_pid=$first
case "$first" in ''|*[!0-9]*) fail "the first request starts the server and is answered by it: [$first]" ;; esac
[ -f "$marker" ] && ok "the server's marker exists" || fail "no marker at $marker"

# Concurrent requests, each answered with its own page.
pids=()
for i in $(seq 1 12); do
  curl -sS "$base?page=hello&name=c$i" >"$work/r$i" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
for i in $(seq 1 12); do
  check "concurrent request $i" "<html><body>Hello c$i</body></html>" "$(cat "$work/r$i")"
done
posted=$(curl -sS --data "page=size&data=$(head -c 20000 /dev/zero | tr '\0' 'p')" "$base")
check "a POST body reaches the server" "20000 pppppppp" "$posted"
check "headers through Apache" "200" "$(curl -s -o /dev/null -w '%{http_code}' "$base?page=hello")"
check "one server answered them all" "$first" "$(curl -sS "$base?page=pid")"
left=$(find "$dep/www/Temp" -name 'qv_admin_light.qvc_*' ! -name 'qv_admin_light.qvc_s' | wc -l)
check "no exchange files left" "0" "$left"

apache_test_end "all checks passed"
