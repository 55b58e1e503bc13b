#!/usr/bin/env bash
# Whole-process cost of the administration program, run as a CGI process with a
# CGI environment in a deployment of the package:
#   - the login page, beside a minimal C CGI that writes the same bytes;
#   - a listing of a directory of 10,000 files, beside the same floor and beside
#     Apache's own directory index (mod_autoindex) of the same directory, served
#     by a second Apache httpd on a free loopback port;
#   - a 1 GiB download (resident memory), and the same download into a pipe
#     beside a minimal C CGI that writes the same bytes in 64 KiB writes
#     (bench/programs/download_floor.c), runs alternating.
# CPU is user + system time. The listing's wall time holds the pauses that the
# line-by-line sending makes (10 ms after every 50th line), so CPU is the
# figure to compare.
#
#   bench/admin_process.sh [BUILD_DIR]     (default: build; QV_PROGRAM: another program to measure)
# Needs BUILD_DIR/admin/qv_admin_light.qvc, BUILD_DIR/bench/rusage_run,
# BUILD_DIR/bench/admin_floor(_static) and BUILD_DIR/bench/listing_fixed. QV_BENCH_RUNS scales the numbers of runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=${QV_PROGRAM:-$build/admin/qv_admin_light.qvc}
run=$build/bench/rusage_run
floor=$build/bench/admin_floor
floor_static=$build/bench/admin_floor_static
fixed=$build/bench/listing_fixed
dfloor=$build/bench/download_floor
for f in "$program" "$run" "$floor" "$floor_static" "$fixed" "$dfloor"; do [ -x "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }; done
scale=${QV_BENCH_RUNS:-1}
entries=${QV_BENCH_ENTRIES:-10000}

work=$(mktemp -d /tmp/qv_admin_bench.XXXXXX)
chmod 755 "$work"
apache_pid=""
cleanup() {
  [ -n "$apache_pid" ] && kill "$apache_pid" 2>/dev/null && sleep 0.5
  [ -n "${QV_BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# ---- deployment: the program and its data tree, the installer's layout ---------
www=$work/www
mkdir -p "$www/log" "$www/Temp"
cp "$program" "$www/qv_admin_light.qvc"
cp -r "$root/package/qv_admin_light" "$www/qv_admin_light"
mkdir -p "$www/qv_admin_light/sessions"
files=$work/files
mkdir -p "$files/big" "$files/dl"
(cd "$files/big" && seq -f 'report-%05g.dat' 1 "$entries" | xargs touch)
truncate -s 1G "$files/dl/big1g.bin"

cgi_env=(env -i PATH=/usr/bin:/bin TZ=UTC GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1
  SERVER_NAME=127.0.0.1 SERVER_PORT=80 SERVER_SOFTWARE=Apache REMOTE_ADDR=127.0.0.1
  SCRIPT_NAME=/qv_admin_light.qvc "QV_ADMIN_DRIVES=C=$files")
# cgi METHOD QUERY [COOKIE] -- rusage_run options...
cgi() {
  local method=$1 query=$2 cookie=$3; shift 4
  "${cgi_env[@]}" REQUEST_METHOD="$method" QUERY_STRING="$query" HTTP_COOKIE="$cookie" \
    "$run" -C "$www" "$@" "$www/qv_admin_light.qvc"
}
floor_run() { # floor_run CAPTURED -- rusage_run options...
  local captured=$1; shift 2
  "${cgi_env[@]}" QV_FLOOR_FILE="$captured" "$run" -C "$www" "$@" "$floor"
}
floor_static_run() { # the same floor linked static, like the program
  local captured=$1; shift 2
  "${cgi_env[@]}" QV_FLOOR_FILE="$captured" "$run" -C "$www" "$@" "$floor_static"
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }

# ---- a session: one login through the program -----------------------------------
printf 'username=admin&password=quill' >"$work/login.body"
"${cgi_env[@]}" REQUEST_METHOD=POST QUERY_STRING= CONTENT_TYPE=application/x-www-form-urlencoded \
  CONTENT_LENGTH=29 "$run" -C "$www" -i "$work/login.body" -o "$work/login-post.out" "$www/qv_admin_light.qvc" >/dev/null
cookie=$(tr -d '\r' <"$work/login-post.out" | sed -n 's/^[Ss]et-[Cc]ookie: *\(qv_admin=[^;]*\).*/\1/p' | head -n1)
[ -n "$cookie" ] || { echo "the login gave no cookie:" >&2; head -c 600 "$work/login-post.out" >&2; exit 1; }

# ---- the login page ----------------------------------------------------------------
cgi GET "" "" -- -o "$work/login.out" >/dev/null
grep -q 'name="password"' "$work/login.out" || { echo "no login page" >&2; exit 1; }
n=$((300 * scale))
cgi GET "" "" -- -n 20 >/dev/null; floor_run "$work/login.out" -- -n 20 >/dev/null  # warm the caches
login_prog=$(cgi GET "" "" -- -n "$n")
login_floor=$(floor_run "$work/login.out" -- -n "$n")
login_prog2=$(cgi GET "" "" -- -n "$n")
login_floor2=$(floor_run "$work/login.out" -- -n "$n")
login_static=$(floor_static_run "$work/login.out" -- -n "$n")

# ---- the listing of 10,000 entries --------------------------------------------------
query='type=file&actdir=C%3A%5Cbig%5C'
cgi GET "$query" "$cookie" -- -o "$work/listing.out" >/dev/null
rows=$(grep -c 'filename=report' "$work/listing.out" || true)
[ "$rows" = "$entries" ] || { echo "the listing has $rows rows, not $entries" >&2; exit 1; }
n=$((3 * scale))
listing_floor=$(floor_run "$work/listing.out" -- -n "$((20 * scale))")
# What the listing costs before any page is built: its pauses (one after every
# 50th line, lines counted in the page's body) and one read of the directory.
lines=$(awk 'BEGIN { body = 0 } body { n++ } /^\r?$/ && !body { body = 1 } END { print n }' "$work/listing.out")
body_bytes=$(awk 'BEGIN { body = 0 } body { n += length($0) + 1 } /^\r?$/ && !body { body = 1 } END { print n }' "$work/listing.out")
# Each listing (into a pipe, as a web server takes it) is followed at once by
# its fixed costs, so that the two sides of "the listing less its pauses" meet
# the same load: on a shared machine a sleep's own cost moves by a fifth from
# one minute to the next.
listing_runs=() fixed_runs=()
for _ in $(seq 1 "$n"); do
  listing_runs+=("$(cgi GET "$query" "$cookie" -- -n 1 -p)")
  fixed_runs+=("$("$fixed" "$files/big" $(((lines + 49) / 50)) "$body_bytes")")
done
mean_of() { # mean_of FIELD RESULT...
  local f=$1; shift
  for r in "$@"; do field "$f" "$r"; done | awk '{ s += $1 } END { printf "%.3f", s / NR }'
}
listing_prog="cpu_ms_mean=$(mean_of cpu_ms_mean "${listing_runs[@]}") wall_ms_mean=$(mean_of wall_ms_mean "${listing_runs[@]}") maxrss_kib=$(for r in "${listing_runs[@]}"; do field maxrss_kib "$r"; done | sort -n | tail -n1)"
listing_fixed="pauses=$(field pauses "${fixed_runs[0]}") pause_cpu_ms=$(mean_of pause_cpu_ms "${fixed_runs[@]}") dirread_cpu_ms=$(mean_of dirread_cpu_ms "${fixed_runs[@]}") portions_cpu_ms=$(mean_of portions_cpu_ms "${fixed_runs[@]}") whole_cpu_ms=$(mean_of whole_cpu_ms "${fixed_runs[@]}") portions_nosleep_ms=$(mean_of portions_nosleep_ms "${fixed_runs[@]}")"
# The listing less the pauses alone, pair by pair.
less_pauses=$(for k in "${!listing_runs[@]}"; do
  awk -v a="$(field cpu_ms_mean "${listing_runs[$k]}")" -v b="$(field pause_cpu_ms "${fixed_runs[$k]}")" 'BEGIN { printf "%.1f ", a - b }'
done)
# The listing less the pauses' own cost (the C pacing with its sleeps less
# the same portions written without them), pair by pair.
less_own=$(for k in "${!listing_runs[@]}"; do
  awk -v a="$(field cpu_ms_mean "${listing_runs[$k]}")" -v p="$(field portions_cpu_ms "${fixed_runs[$k]}")" \
    -v q="$(field portions_nosleep_ms "${fixed_runs[$k]}")" 'BEGIN { printf "%.1f ", a - (p - q) }'
done)
# The same listing with conf.listingpause at 0: no pauses at all.
conf=$www/qv_admin_light/conf.xml
cp "$conf" "$work/conf.xml.default"
sed -i 's|</conf>|  <listingpause>0</listingpause>\r\n</conf>|' "$conf"
cgi GET "$query" "$cookie" -- -o "$work/listing0.out" >/dev/null
body_of() { awk 'BEGIN { body = 0 } body { print } /^\r?$/ && !body { body = 1 }' "$1"; }
cmp -s <(body_of "$work/listing.out") <(body_of "$work/listing0.out") ||
  { echo "the listing without pauses differs from the one with them" >&2; exit 1; }
listing_nopause=$(cgi GET "$query" "$cookie" -- -n "$n" -p)
cp "$work/conf.xml.default" "$conf"

# ---- Apache's own directory index of the same directory ------------------------------
modules=/usr/lib/apache2/modules
port=""
for _ in $(seq 1 200); do
  p=$((10000 + RANDOM % 22000))  # below the range of outgoing connections
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
mkdir -p "$work/apache/run" "$work/apache/logs"
user_lines=""
[ "$(id -u)" -eq 0 ] && user_lines=$'User www-data\nGroup www-data'
cat >"$work/apache/httpd.conf" <<EOF
ServerRoot "$work/apache"
DefaultRuntimeDir "$work/apache/run"
PidFile "$work/apache/run/httpd.pid"
Mutex file:$work/apache/run default
Listen 127.0.0.1:$port
ServerName 127.0.0.1
$user_lines
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule dir_module $modules/mod_dir.so
LoadModule autoindex_module $modules/mod_autoindex.so
StartServers 1
ServerLimit 1
ThreadsPerChild 4
MaxRequestWorkers 4
ErrorLog "$work/apache/logs/error.log"
DocumentRoot "$files"
<Directory "$files">
    Options Indexes
    Require all granted
    IndexOptions FancyIndexing HTMLTable
</Directory>
EOF
/usr/sbin/apache2 -f "$work/apache/httpd.conf" -k start
for _ in $(seq 1 50); do [ -s "$work/apache/run/httpd.pid" ] && break; sleep 0.1; done
apache_pid=$(cat "$work/apache/run/httpd.pid")
url=http://127.0.0.1:$port/big/
curl -sS -o "$work/autoindex.out" "$url"
arows=$(grep -c 'href="report-' "$work/autoindex.out" || true)
[ "$arows" = "$entries" ] || { echo "the directory index has $arows rows" >&2; exit 1; }
apache_pids() { echo "$apache_pid"; pgrep -P "$apache_pid" || true; }
apache_ticks() { # utime + stime of the server's processes, in clock ticks
  local t=0 pid
  for pid in $(apache_pids); do
    t=$((t + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$t"
}
n=$((100 * scale))
urls=()
for _ in $(seq 1 "$n"); do urls+=("$url"); done
before=$(apache_ticks)
start=$(date +%s%N)
curl -sS "${urls[@]}" -o /dev/null >/dev/null  # one connection, kept alive
wall=$((($(date +%s%N) - start) / 1000))
after=$(apache_ticks)
hz=$(getconf CLK_TCK)
autoindex_cpu=$(awk -v d=$((after - before)) -v hz="$hz" -v n="$n" 'BEGIN { printf "%.3f", d * 1000 / hz / n }')
autoindex_wall=$(awk -v w="$wall" -v n="$n" 'BEGIN { printf "%.3f", w / 1000 / n }')
autoindex_rss=0
for pid in $(apache_pids); do
  r=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  [ "${r:-0}" -gt "$autoindex_rss" ] && autoindex_rss=$r
done

# ---- a 1 GiB download -----------------------------------------------------------------
dquery='type=file&download=ok&actdir=C%3A%5Cdl%5C&filename=big1g.bin'
bytes=$("${cgi_env[@]}" REQUEST_METHOD=GET QUERY_STRING="$dquery" HTTP_COOKIE="$cookie" \
  bash -c "cd '$www' && ./qv_admin_light.qvc | wc -c")
download=$(cgi GET "$dquery" "$cookie" -- -n 1)
# The same bytes on both sides: the program's header block, then the file.
"${cgi_env[@]}" REQUEST_METHOD=GET QUERY_STRING="$dquery" HTTP_COOKIE="$cookie" \
  bash -c "cd '$www' && ./qv_admin_light.qvc" 2>/dev/null | head -c 4096 >"$work/download.head" || true
LC_ALL=C sed -n '1,/^\r$/p' "$work/download.head" >"$work/download.header"
hlen=$(($(stat -c %s "$work/download.header") - 4))
"${cgi_env[@]}" REQUEST_METHOD=GET QUERY_STRING="$dquery" HTTP_COOKIE="$cookie" \
  bash -c "cd '$www' && ./qv_admin_light.qvc" | tail -c +"$((hlen + 5))" | cmp -s - "$files/dl/big1g.bin" ||
  { echo "the download's body is not the file" >&2; exit 1; }
dl_prog_wall=0 dl_prog_cpu=0 dl_floor_wall=0 dl_floor_cpu=0
druns=$((3 * scale))
for _ in $(seq 1 "$druns"); do
  r=$(cgi GET "$dquery" "$cookie" -- -p)
  [ "$(field piped_bytes "$r")" = "$bytes" ] || { echo "the program piped $(field piped_bytes "$r") bytes, not $bytes" >&2; exit 1; }
  dl_prog_wall=$(awk -v a="$dl_prog_wall" -v b="$(field wall_ms_mean "$r")" 'BEGIN { print a + b }')
  dl_prog_cpu=$(awk -v a="$dl_prog_cpu" -v b="$(field cpu_ms_mean "$r")" 'BEGIN { print a + b }')
  r=$("${cgi_env[@]}" QV_FLOOR_FILE="$files/dl/big1g.bin" QV_FLOOR_HEADER="$work/download.header" "$run" -p "$dfloor")
  [ "$(field piped_bytes "$r")" = "$bytes" ] || { echo "the floor piped $(field piped_bytes "$r") bytes, not $bytes" >&2; exit 1; }
  dl_floor_wall=$(awk -v a="$dl_floor_wall" -v b="$(field wall_ms_mean "$r")" 'BEGIN { print a + b }')
  dl_floor_cpu=$(awk -v a="$dl_floor_cpu" -v b="$(field cpu_ms_mean "$r")" 'BEGIN { print a + b }')
done

# ---- report ------------------------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "machine: $(nproc) cores, $(uname -r); program $(stat -c %s "$program") bytes"
echo
echo "| case | CPU ms per run | wall ms per run | peak RSS KiB |"
echo "| --- | --- | --- | --- |"
row() { echo "| $1 | $(field cpu_ms_mean "$2") | $(field wall_ms_mean "$2") | $(field maxrss_kib "$2") |"; }
row "login page, qv_admin_light.qvc ($(stat -c %s "$work/login.out") bytes)" "$login_prog"
row "login page, C floor" "$login_floor"
row "login page, qv_admin_light.qvc (second round)" "$login_prog2"
row "login page, C floor (second round)" "$login_floor2"
row "login page, C floor linked static" "$login_static"
row "listing of $entries files, qv_admin_light.qvc ($(stat -c %s "$work/listing.out") bytes)" "$listing_prog"
row "listing of $entries files, C floor" "$listing_floor"
row "listing of $entries files, qv_admin_light.qvc, conf.listingpause 0" "$listing_nopause"
echo "| listing of $entries files, Apache mod_autoindex ($(stat -c %s "$work/autoindex.out") bytes; server CPU per request) | $autoindex_cpu | $autoindex_wall | $autoindex_rss (worker VmHWM) |"
row "download of 1 GiB ($bytes bytes)" "$download"
echo
lp=$(awk -v a="$(field cpu_ms_mean "$login_prog")" -v b="$(field cpu_ms_mean "$login_prog2")" 'BEGIN { print (a + b) / 2 }')
lf=$(awk -v a="$(field cpu_ms_mean "$login_floor")" -v b="$(field cpu_ms_mean "$login_floor2")" 'BEGIN { print (a + b) / 2 }')
echo "login page CPU / floor: $(ratio "$lp" "$lf") (target at most 2)"
echo "login page CPU / floor linked static: $(ratio "$lp" "$(field cpu_ms_mean "$login_static")")"
echo "listing CPU / Apache directory index CPU: $(ratio "$(field cpu_ms_mean "$listing_prog")" "$autoindex_cpu") (target at most 1)"
pause_ms=$(field pause_cpu_ms "$listing_fixed")
dir_ms=$(field dirread_cpu_ms "$listing_fixed")
echo "listing fixed costs: $(field pauses "$listing_fixed") pauses $pause_ms ms CPU, directory read $dir_ms ms CPU"
echo "listing CPU without its pauses / Apache directory index CPU: $(ratio "$(awk -v a="$(field cpu_ms_mean "$listing_prog")" -v b="$pause_ms" 'BEGIN { print a - b }')" "$autoindex_cpu") (target at most 1)"
echo "listing CPU less the pauses alone measured right after it, per listing: $less_pauses ms (Apache $autoindex_cpu ms)"
paced_ms=$(field portions_cpu_ms "$listing_fixed")
unpaced_ms=$(field whole_cpu_ms "$listing_fixed")
pacing_ms=$(awk -v a="$paced_ms" -v b="$unpaced_ms" 'BEGIN { print a - b }')
echo "listing pacing (the page's bytes into a pipe in $(field pauses "$listing_fixed") flushed portions with their pauses, less the same bytes unpaced): $paced_ms - $unpaced_ms = $pacing_ms ms CPU"
echo "listing CPU without its pacing / Apache directory index CPU: $(ratio "$(awk -v a="$(field cpu_ms_mean "$listing_prog")" -v b="$pacing_ms" 'BEGIN { print a - b }')" "$autoindex_cpu") (target at most 1)"
own_ms=$(awk -v a="$paced_ms" -v b="$(field portions_nosleep_ms "$listing_fixed")" 'BEGIN { print a - b }')
echo "listing pauses' own cost (the same portions with their pauses, less without them): $paced_ms - $(field portions_nosleep_ms "$listing_fixed") = $own_ms ms CPU"
echo "listing CPU less the pauses' own cost, per listing: $less_own ms (Apache $autoindex_cpu ms)"
echo "listing CPU less the pauses' own cost / Apache directory index CPU: $(ratio "$(awk -v a="$(field cpu_ms_mean "$listing_prog")" -v b="$own_ms" 'BEGIN { print a - b }')" "$autoindex_cpu") (target at most 1)"
echo "listing CPU with conf.listingpause 0 / Apache directory index CPU: $(ratio "$(field cpu_ms_mean "$listing_nopause")" "$autoindex_cpu")"
echo "listing wall time, pause 10 ms / pause 0: $(field wall_ms_mean "$listing_prog") ms / $(field wall_ms_mean "$listing_nopause") ms"
echo "listing peak RSS: $(field maxrss_kib "$listing_prog") KiB (target under 32768)"
echo "download peak RSS: $(field maxrss_kib "$download") KiB (target under 16384)"
awk -v pw="$dl_prog_wall" -v pc="$dl_prog_cpu" -v fw="$dl_floor_wall" -v fc="$dl_floor_cpu" -v n="$druns" -v b="$bytes" 'BEGIN {
  printf "download of 1 GiB into a pipe, %d runs each: program %.0f MB/s (CPU %.0f ms), C floor with 64 KiB writes %.0f MB/s (CPU %.0f ms); throughput / floor %.2f (target at least 0.9)\n",
    n, b / (pw / n) / 1000, pc / n, b / (fw / n) / 1000, fc / n, fw / pw }'
