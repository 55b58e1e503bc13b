#!/usr/bin/env bash
# A 1 GiB multipart upload received by the upload test program as a real CGI
# process (CGI environment, body on standard input, the default temporary file
# beside the program), against `cat` of the same body into a file on the same
# disk: wall time, CPU time, throughput, and the program's peak resident memory.
#
#   bench/upload_process.sh [BUILD_DIR]     (default: build)
# Needs BUILD_DIR/tests/upload_cgi and BUILD_DIR/bench/rusage_run.
# QV_UPLOAD_MIB sets the file's size (default 1024), QV_BENCH_RUNS the runs (3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/tests/upload_cgi
run=$build/bench/rusage_run
for f in "$program" "$run"; do [ -x "$f" ] || { echo "missing $f (build it first)" >&2; exit 1; }; done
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

echo "body: $length bytes ($mib MiB of file data), $runs runs each"
floor=$("$run" -n "$runs" -i "$work/body" -o "$work/copy" "$(command -v cat)")
echo "cat body > file:  $floor"
rm -f "$work/copy"
upload=$("$run" -n "$runs" -i "$work/body" -o "$work/out" "$work/upload_cgi")
echo "upload_cgi:       $upload"
grep -q "size=$((mib * 1048576)) " "$work/out" || { echo "the program did not receive the whole file:" >&2; cat "$work/out" >&2; exit 1; }
[ -z "$(ls -A "$work/Temp")" ] || { echo "temporary files left behind" >&2; exit 1; }

field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
awk -v fw="$(field wall_ms_mean "$floor")" -v uw="$(field wall_ms_mean "$upload")" \
    -v fc="$(field cpu_ms_mean "$floor")" -v uc="$(field cpu_ms_mean "$upload")" \
    -v rss="$(field maxrss_kib "$upload")" -v bytes="$length" 'BEGIN {
  printf "throughput: cat %.0f MB/s, upload_cgi %.0f MB/s; wall ratio %.2f, cpu ratio %.2f; peak RSS %.1f MiB\n",
    bytes / fw / 1000, bytes / uw / 1000, uw / fw, uc / fc, rss / 1024 }'
