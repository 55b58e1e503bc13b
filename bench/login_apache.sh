#!/usr/bin/env bash
# Requests per second of the login page through Apache (event MPM, mod_cgid,
# the deployment of scripts/serve), 8 connections at a time, against the C
# floor (bench/programs/admin_floor.c) answering with the very bytes the
# program answered with, served as the same file by the same server. The two
# sides take turns in one run (the file behind the address is swapped between
# rounds), so load that comes and goes on the machine falls on both.
#
#   bench/login_apache.sh [BUILD_DIR]     (default: build)
# QV_BENCH_REQUESTS sets the requests per round (2000), QV_BENCH_ROUNDS the
# rounds (3), QV_BENCH_CONNECTIONS the connections (8).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/admin/qv_admin_light.qvc
floor=$build/bench/admin_floor
for f in "$program" "$floor"; do [ -x "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }; done
command -v ab >/dev/null || { echo "missing ab (apache2-utils)" >&2; exit 1; }
requests=${QV_BENCH_REQUESTS:-2000}
rounds=${QV_BENCH_ROUNDS:-3}
conns=${QV_BENCH_CONNECTIONS:-8}

work=$(mktemp -d /tmp/qv_login_bench.XXXXXX)
chmod 755 "$work"
cleanup() {
  bash "$root/scripts/serve" stop --dir "$work" >/dev/null 2>&1 || true
  [ -n "${QV_BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/serve" start --no-deps --no-build --dir "$work" --port auto --program "$program" >/dev/null
www=$work/www
url=http://127.0.0.1:$(cat "$work/port")/qv_admin_light.qvc

# The floor's answer: the program's own, headers included, as the server got it.
curl -sS -o "$work/login.page" "$url"
grep -q 'name="password"' "$work/login.page" || { echo "no login page" >&2; exit 1; }
as_server=()
[ "$(id -u)" -eq 0 ] && as_server=(runuser -u www-data --)  # the server's user, as scripts/serve runs it
(cd "$www" && "${as_server[@]}" env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 \
  REQUEST_METHOD=GET QUERY_STRING= SCRIPT_NAME=/qv_admin_light.qvc SERVER_NAME=127.0.0.1 SERVER_PORT=80 \
  SERVER_SOFTWARE=Apache REMOTE_ADDR=127.0.0.1 ./qv_admin_light.qvc </dev/null) >"$work/floor.out"
cp "$work/floor.out" "$www/floor.out"
chmod 644 "$www/floor.out"
cp "$www/qv_admin_light.qvc" "$work/program.side"
cp "$floor" "$work/floor.side"
chmod 755 "$work/program.side" "$work/floor.side"
# The sides change places by a link and a rename: copying the program's 16 MB
# again before each of its rounds would leave that much unwritten data to the
# disk's write-back during the rounds.
sync
put() { # put SIDE: that side answers at the address from now on
  [ "$www/qv_admin_light.qvc" -ef "$work/$1.side" ] && return 0
  ln -f "$work/$1.side" "$www/.next.qvc" && mv -f "$www/.next.qvc" "$www/qv_admin_light.qvc"
}
put floor
curl -sS -o "$work/floor.page" "$url"
cmp -s "$work/login.page" "$work/floor.page" || { echo "the floor's page differs from the program's" >&2; exit 1; }

rate() { # rate SIDE: requests per second of one round
  put "$1"
  ab -q -c 1 -n 50 "$url" >/dev/null  # warm up
  local out; out=$(ab -q -c "$conns" -n "$requests" "$url")
  local failed; failed=$(awk '/^Failed requests:/ { print $3 }' <<<"$out")
  local non2xx; non2xx=$(awk '/^Non-2xx responses:/ { print $3 }' <<<"$out")
  [ "${failed:-0}" = 0 ] && [ -z "$non2xx" ] || { echo "$1: $failed failed, ${non2xx:-0} not 2xx" >&2; exit 1; }
  awk '/^Requests per second:/ { print $4 }' <<<"$out"
}
echo "login page ($(stat -c %s "$work/login.page") bytes) through Apache, $conns connections, $requests requests per round, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| round | qv_admin_light.qvc req/s | C floor req/s | ratio |"
echo "| --- | --- | --- | --- |"
sp=0 sf=0
for r in $(seq 1 "$rounds"); do
  if ((r % 2)); then f=$(rate floor); p=$(rate program); else p=$(rate program); f=$(rate floor); fi
  sp=$(awk -v a="$sp" -v b="$p" 'BEGIN { print a + b }')
  sf=$(awk -v a="$sf" -v b="$f" 'BEGIN { print a + b }')
  awk -v r="$r" -v p="$p" -v f="$f" 'BEGIN { printf "| %d | %.0f | %.0f | %.2f |\n", r, p, f, p / f }'
done
awk -v p="$sp" -v f="$sf" -v n="$rounds" 'BEGIN { printf "| mean | %.0f | %.0f | %.2f |\n", p / n, f / n, p / f }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg) (target: the program's requests/s at least the floor's, ratio 1.00)"
