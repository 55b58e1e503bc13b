#!/usr/bin/env bash
# The administration program behind a real Apache httpd under abuse and
# accidents: clients that send a body slowly or not at all, a download whose
# program dies half-way, uploads whose clients go away.
#
#   reliability_apache_test.sh PROGRAM      PROGRAM is the built qv_admin_light.qvc
set -uo pipefail
source "$(dirname "$0")/apache_support.sh"
apache_test_begin reliability_e2e "${1:?usage: reliability_apache_test.sh PATH/qv_admin_light.qvc}"
on_exit 'mountpoint -q "$dep/www/Temp" 2>/dev/null && umount "$dep/www/Temp"'

mkdir -p "$files"
head -c $((40 * 1024 * 1024)) /dev/urandom >"$files/big.bin"
[ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$files"

serve_start QV_ADMIN_DRIVES="C=$files"
jar=$work/cookies
curl -sS -o /dev/null -c "$jar" -d 'username=admin&password=quill' "$base"
grep -q qv_admin "$jar" || { echo "FAIL: no login"; exit 1; }

# The process ids of the program that the server runs for this deployment.
program_pids() {
  local exe p
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    [ "$exe" = "$dep/www/qv_admin_light.qvc" ] && echo "${p#/proc/}"
  done
}

# ---- a download cut off by the program's death is seen as cut ------------------------------
# The client stops reading as soon as the body begins, so that the program
# blocks with most of the file still unwritten, and it dies there; then the
# client reads on. (Killing it a while after the download began raced with a
# program that, on a busy machine, had written the whole file into the
# buffers by then: a complete download, not a cut one.)
size=$(stat -c %s "$files/big.bin")
curl -sS --limit-rate 4M -o "$work/cut.bin" -b "$jar" \
  "$base?type=file&download=ok&actdir=C%3A%5C&filename=big.bin" 2>"$work/curl.err" &
curl_pid=$!
for _ in $(seq 1 400); do
  [ -s "$work/cut.bin" ] && break
  sleep 0.025
done
kill -STOP "$curl_pid"
pids=$(program_pids)
written=0
for p in $pids; do
  w=$(awk '$1 == "wchar:" { print $2 }' "/proc/$p/io" 2>/dev/null)
  written=$((written + ${w:-0}))
done
if [ -z "$pids" ]; then
  fail "no running download to cut"
elif [ "$written" -ge "$size" ]; then
  fail "the program had written all $written bytes before it could be cut"
elif ! kill -KILL $pids; then
  fail "the download's program ended before it could be cut"
fi
kill -CONT "$curl_pid"
wait "$curl_pid"
code=$?
got=$(stat -c %s "$work/cut.bin" 2>/dev/null || echo 0)
if [ "$got" -lt "$size" ] && [ "$code" -ne 0 ]; then
  ok "a cut download is reported as cut (curl exit $code, $got of $size bytes)"
else
  fail "a cut download looked complete (curl exit $code, $got of $size bytes)"
fi
# A whole one still arrives whole, with its length announced.
curl -sS -D "$work/head" -o "$work/whole.bin" -b "$jar" "$base?type=file&download=ok&actdir=C%3A%5C&filename=big.bin"
if cmp -s "$files/big.bin" "$work/whole.bin"; then ok "a whole download is byte-identical"; else
  fail "a whole download differs"; fi
grep -qi "^content-length: $size" "$work/head" && ok "the download announces its length" ||
  { fail "no content-length on the download"; cat "$work/head"; }
rm -f "$work/cut.bin" "$work/whole.bin"

# ---- slow request bodies do not lock the server out -----------------------------------------
# More connections than the server has workers, each sending 100 bytes of a
# declared 10 MB body and then nothing.
slow=110
fds=()
for i in $(seq 1 "$slow"); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || { fail "connection $i"; break; }
  printf 'POST /qv_admin_light.qvc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 10485760\r\n\r\n%0100d' 0 >&"$fd"
  fds+=("$fd")
done
start=$SECONDS
sleep 1
# Someone else asks for the login page meanwhile.
took=$(curl -sS -o "$work/page" -w '%{time_total}' --max-time 90 "$base")
if grep -q 'name="password"' "$work/page" && [ "${took%.*}" -lt 45 ]; then
  ok "the server answers another client within ${took} s while $slow bodies stall"
else
  fail "another client waited ${took} s for an answer while $slow bodies stall"
fi
# Every stalled connection is closed by the server within a bound.
open=0
for fd in "${fds[@]}"; do
  left=$((60 - (SECONDS - start)))
  [ "$left" -lt 1 ] && left=1
  if ! timeout "$left" cat <&"$fd" >/dev/null 2>&1; then open=$((open + 1)); fi
  exec {fd}>&-
done
if [ "$open" -eq 0 ]; then ok "the server closed every stalled body within $((SECONDS - start)) s"; else
  fail "$open of $slow stalled connections were still open after 60 s"; fi

# ---- an upload whose client goes away leaves no temporary file ------------------------------
# Before any login: the body is read before the session is checked.
temp=$dep/www/Temp
head -c $((60 * 1024 * 1024)) /dev/urandom >"$work/upload.bin"
curl -sS --limit-rate 5M -o /dev/null -F type=file -F 'actdir=C:\' -F upload=ok \
  -F "upload_input=@$work/upload.bin" "$base" 2>/dev/null &
curl_pid=$!
for _ in $(seq 1 100); do
  [ -n "$(ls -A "$temp")" ] && break
  sleep 0.1
done
[ -n "$(ls -A "$temp")" ] || fail "the aborted upload never reached Temp/"
sleep 1
kill "$curl_pid"
wait "$curl_pid" 2>/dev/null
for _ in $(seq 1 100); do
  [ -z "$(ls -A "$temp")" ] && break
  sleep 0.1
done
left=$(ls -A "$temp")
[ -z "$left" ] && ok "an aborted upload leaves nothing in Temp/" || fail "an aborted upload left $left in Temp/"

# ---- an upload into a full temporary file system gets an answer ------------------------------
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m,mode=0700 tmpfs "$temp" 2>/dev/null; then
  chown --reference="$dep/www/log" "$temp"
  head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/upload.bin"
  code=$(curl -sS -o "$work/page" -w '%{http_code}' -b "$jar" -F type=file -F 'actdir=C:\' -F upload=ok \
    -F "upload_input=@$work/upload.bin" "$base" 2>"$work/curl.err")
  if [ -s "$work/page" ] && grep -qi 'exception\|error' "$work/page"; then
    ok "an upload into a full Temp/ is answered with the error ($code)"
  else
    fail "an upload into a full Temp/ got no answer ($code, $(cat "$work/curl.err"))"
  fi
  left=$(ls -A "$temp")
  [ -z "$left" ] && ok "the failed upload leaves nothing in Temp/" || fail "the failed upload left $left"
  umount "$temp" || fail "cannot unmount the small Temp/"
else
  echo "skipped: a full Temp/ needs root to mount a small file system (the unit tests use a file-size limit)"
fi
rm -f "$work/upload.bin"

apache_test_end "all reliability checks through Apache passed"
