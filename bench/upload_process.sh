#!/usr/bin/env bash
# A 1 GiB multipart upload received by the upload test program as a real CGI
# process (CGI environment, body on standard input, the default temporary file
# beside the program), against the C floor (bench/programs/upload_floor.c: reads
# the body in 16 KiB blocks, or 64 KiB, and writes the part's bytes to a
# temporary file in Temp/) and `cat` of the same body into a file on the same
# disk: wall time, CPU time, throughput, and the program's peak resident memory.
# Runs alternate between the sides, so that a load that comes and goes on the
# machine falls on all of them.
#
#   bench/upload_process.sh [BUILD_DIR]     (default: build)
# Needs BUILD_DIR/tests/upload_cgi, BUILD_DIR/bench/upload_floor and BUILD_DIR/bench/rusage_run.
# QV_UPLOAD_MIB sets the file's size (default 1024), QV_BENCH_RUNS the runs (3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/tests/upload_cgi
run=$build/bench/rusage_run
floor=$build/bench/upload_floor
for f in "$program" "$run" "$floor"; do [ -x "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }; done
mib=${QV_UPLOAD_MIB:-1024}
runs=${QV_BENCH_RUNS:-3}

work=$(mktemp -d /tmp/qv_upload_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/upload_cgi"
mkdir -p "$work/Temp" "$work/log"

# The body as Chromium would send it: one file part of random bytes.
boundary=----WebKitFormBoundaryT2JPCeQkjBDAeW0E
{
  printf -- '--%s\r\nContent-Disposition: form-data; name="upload_input"; filename="big.bin"\r\n' "$boundary"
  printf 'Content-Type: application/octet-stream\r\n\r\n'
  head -c "$((mib * 1048576))" /dev/urandom
  printf -- '\r\n--%s--\r\n' "$boundary"
} > "$work/body"
length=$(stat -c %s "$work/body")
cat "$work/body" > /dev/null  # into the page cache for both sides

export SERVER_SOFTWARE="Apache/2.4.57 (Debian)" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=POST
export SCRIPT_NAME=/cgi-bin/upload_cgi CGI_LOG_DIR="$work/log" QUERY_STRING=hash=0
export CONTENT_TYPE="multipart/form-data; boundary=$boundary" CONTENT_LENGTH=$length

echo "body: $length bytes ($mib MiB of file data), $runs runs each, alternating"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
declare -A wall cpu rss
add() { # add SIDE RESULT
  wall[$1]=$(awk -v a="${wall[$1]:-0}" -v b="$(field wall_ms_mean "$2")" 'BEGIN { print a + b }')
  cpu[$1]=$(awk -v a="${cpu[$1]:-0}" -v b="$(field cpu_ms_mean "$2")" 'BEGIN { print a + b }')
  local r; r=$(field maxrss_kib "$2")
  [ "$r" -gt "${rss[$1]:-0}" ] && rss[$1]=$r
  return 0
}
for _ in $(seq 1 "$runs"); do
  add cat "$("$run" -i "$work/body" -o "$work/copy" "$(command -v cat)")"
  rm -f "$work/copy"
  add floor16 "$(QV_FLOOR_BLOCK=16384 "$run" -C "$work" -i "$work/body" "$floor")"
  add floor64 "$(QV_FLOOR_BLOCK=65536 "$run" -C "$work" -i "$work/body" "$floor")"
  add upload "$("$run" -i "$work/body" -o "$work/out" "$work/upload_cgi")"
  grep -q "size=$((mib * 1048576)) " "$work/out" || { echo "the program did not receive the whole file:" >&2; cat "$work/out" >&2; exit 1; }
done
[ -z "$(ls -A "$work/Temp")" ] || { echo "temporary files left behind" >&2; exit 1; }

echo "| side | wall ms | CPU ms | MB/s | peak RSS KiB | upload_cgi throughput / side |"
echo "| --- | --- | --- | --- | --- | --- |"
for side in upload floor16 floor64 cat; do
  awk -v w="${wall[$side]}" -v c="${cpu[$side]}" -v uw="${wall[upload]}" -v n="$runs" -v bytes="$length" \
      -v rss="${rss[$side]}" -v side="$side" 'BEGIN {
    printf "| %s | %.0f | %.0f | %.0f | %d | %.2f |\n", side, w / n, c / n, bytes / (w / n) / 1000, rss, w / uw }'
done
echo "(side names: upload = upload_cgi; floor16/floor64 = the C floor with 16/64 KiB reads; cat = cat body > file)"
