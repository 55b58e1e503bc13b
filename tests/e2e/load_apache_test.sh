#!/usr/bin/env bash
# Many people at once through a real Apache httpd: CLIENTS clients for
# SECONDS seconds, each with its own session and its own directory, listing,
# uploading, downloading back and deleting. Every answer must be right, every
# download byte-identical; afterwards nothing is left in Temp/ and every
# session file is whole. Prints the throughput and the latencies per kind of
# request (bench/RESULTS.md keeps a longer run).
#
#   load_apache_test.sh PROGRAM [SECONDS [CLIENTS]]     defaults: 20 s, 50 clients
set -uo pipefail
source "$(dirname "$0")/apache_support.sh"
apache_test_begin load_e2e "${1:?usage: load_apache_test.sh PATH/qv_admin_light.qvc [SECONDS [CLIENTS]]}"
seconds=${2:-20}
clients=${3:-50}

for i in $(seq 1 "$clients"); do mkdir -p "$files/c$i"; done
[ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$files"
serve_start QV_ADMIN_DRIVES="C=$files"
sessions=$dep/www/qv_admin_light/sessions

# Each client gets a session of its own: a session file under its own name,
# as a login under that name would leave it.
now=$(date '+%Y-%m-%d %H:%M:%S')
for i in $(seq 1 "$clients"); do
  printf '<?xml version="1.0"?>\r\n\r\n<session>\r\n  <id>%s</id>\r\n  <date>%s</date>\r\n</session>\r\n' \
    "$((1000 + i))" "$now" >"$sessions/client$i.xml"
done
[ "$(id -u)" -eq 0 ] && chown www-data:www-data "$sessions"/client*.xml

# One client: its loop until the deadline; one line per request in its log
# ("kind seconds"), one line per wrong answer in its errors file.
client() {
  local i=$1 deadline=$2 n=0 dir="C%3A%5Cc$i%5C" log=$work/log.$i errs=$work/errors.$i
  local cookie="qv_admin=client$i%24$((1000 + i))" page=$work/page.$i src=$work/src.$i back=$work/back.$i t code
  : >"$log"
  : >"$errs"
  while [ "$SECONDS" -lt "$deadline" ]; do
    n=$((n + 1))
    head -c $((RANDOM * 8 + 1)) /dev/urandom >"$src"
    read -r code t < <(curl -sS -o "$page" -w '%{http_code} %{time_total}\n' -H "Cookie: $cookie" \
      "$base?type=file&actdir=$dir")
    echo "list $t" >>"$log"
    { [ "$code" = 200 ] && grep -q '<title>Files' "$page"; } || echo "list $n: $code" >>"$errs"

    read -r code t < <(curl -sS -o "$page" -w '%{http_code} %{time_total}\n' -H "Cookie: $cookie" \
      -F type=file -F "actdir=C:\\c$i\\" -F upload=ok -F "upload_input=@$src;filename=f$n.bin" "$base")
    echo "upload $t" >>"$log"
    { [ "$code" = 200 ] && grep -q "f$n.bin" "$page" && ! grep -q 'Error uploading' "$page"; } ||
      echo "upload $n: $code" >>"$errs"

    read -r code t < <(curl -sS -o "$back" -w '%{http_code} %{time_total}\n' -H "Cookie: $cookie" \
      "$base?type=file&download=ok&actdir=$dir&filename=f$n.bin")
    echo "download $t" >>"$log"
    { [ "$code" = 200 ] && cmp -s "$src" "$back"; } || echo "download $n: $code, bytes differ" >>"$errs"

    read -r code t < <(curl -sS -o "$page" -w '%{http_code} %{time_total}\n' -H "Cookie: $cookie" \
      -d "type=file&actdir=$dir&delete=ok&delete.f$n.bin=ok" "$base")
    echo "delete $t" >>"$log"
    { [ "$code" = 200 ] && [ ! -e "$files/c$i/f$n.bin" ]; } || echo "delete $n: $code" >>"$errs"
  done
}

start=$SECONDS
deadline=$((SECONDS + seconds))
for i in $(seq 1 "$clients"); do client "$i" "$deadline" & done
wait
elapsed=$((SECONDS - start))

errors=$(cat "$work"/errors.* | wc -l)
requests=$(cat "$work"/log.* | wc -l)
if [ "$errors" -eq 0 ]; then ok "$requests requests from $clients clients, no wrong answer"; else
  fail "$errors wrong answers of $requests"; head -n 10 "$work"/errors.* | grep -v '^$'; fi
[ "$requests" -ge "$((clients * 4))" ] || fail "only $requests requests in $elapsed s"
left=$(ls -A "$dep/www/Temp")
[ -z "$left" ] && ok "nothing left in Temp/" || fail "left in Temp/: $left"
bad=0
for f in "$sessions"/client*.xml; do
  grep -Eq "^  <id>[0-9]+</id>"$'\r'"\$" "$f" &&
    grep -Eq "^  <date>[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}</date>"$'\r'"\$" "$f" ||
    { bad=$((bad + 1)); echo "torn: $f"; }
done
[ "$bad" -eq 0 ] && ok "every session file is whole" || fail "$bad session files are torn"

# Throughput and latencies (ms) per kind of request.
echo "throughput: $requests requests in $elapsed s = $(awk -v r="$requests" -v s="$elapsed" 'BEGIN { printf "%.1f", r / s }') requests/s"
for kind in list upload download delete; do
  cat "$work"/log.* | awk -v k="$kind" '$1 == k { print $2 * 1000 }' | sort -n |
    awk -v k="$kind" 'function at(q,  i) { i = int(NR * q) + 1; return a[i > NR ? NR : i] }
      { a[NR] = $1 }
      END { if (NR) printf "%-9s n=%-5d p50=%.0f ms  p95=%.0f ms  max=%.0f ms\n", k, NR, at(0.5), at(0.95), a[NR] }'
done

apache_test_end "the load through Apache passed"
