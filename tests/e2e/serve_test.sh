#!/usr/bin/env bash
# The serving machinery of scripts/serve, checked through a real Apache httpd
# on a free loopback port with a small stand-in CGI program in place of
# qv_admin_light.qvc: the program runs as CGI in its own directory with the
# environment it needs, and nothing of the data tree is served.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
serve=$root/scripts/serve
work=$(mktemp -d /tmp/qv_serve_test.XXXXXX)
chmod 755 "$work"
dep=$work/dep
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else fail "$1: expected [$2], got [$3]"; fi
}
cleanup() { "$serve" stop --dir "$dep" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT

# The stand-in reports what the program would see, and tries to write where
# the real program writes (sessions, log, Temp) and where it must not
# (its own templates and configuration).
cat >"$work/qv_admin_light.qvc" <<'EOF'
#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
echo "cwd=$(pwd)"
echo "user=$(id -un)"
echo "drives=$QV_ADMIN_DRIVES"
echo "method=$REQUEST_METHOD"
echo "query=$QUERY_STRING"
echo "body=$(head -c "${CONTENT_LENGTH:-0}")"
for d in qv_admin_light/sessions log Temp qv_admin_light/shtml qv_admin_light; do
  if (echo x >"$d/probe.tmp") 2>/dev/null; then rm -f "$d/probe.tmp"; echo "write $d=yes"; else echo "write $d=no"; fi
done
EOF
chmod 755 "$work/qv_admin_light.qvc"

start() {
  QV_ADMIN_DRIVES='C=/;D=/srv/data' "$serve" start --no-deps --no-build --dir "$dep" --port auto \
    --program "$work/qv_admin_light.qvc" "$@"
}

out=$(start 2>&1) || { echo "$out"; fail "serve start"; exit 1; }
port=$(cat "$dep/port")
base=http://127.0.0.1:$port
grep -q "http://127.0.0.1:$port/qv_admin_light.qvc" <<<"$out" || fail "start prints the address: $out"
grep -q "admin / quill" <<<"$out" || fail "start prints the login: $out"

# ---- the program runs as CGI -------------------------------------------------
page=$(curl -sS "$base/qv_admin_light.qvc?type=file")
check "CGI runs in the program's directory" "cwd=$dep/www" "$(grep '^cwd=' <<<"$page")"
check "QV_ADMIN_DRIVES reaches the program" "drives=C=/;D=/srv/data" "$(grep '^drives=' <<<"$page")"
check "query string" "query=type=file" "$(grep '^query=' <<<"$page")"
check "the directory's address reaches the program" "cwd=$dep/www" "$(curl -sS "$base/" | grep '^cwd=')"
posted=$(curl -sS --data 'password=quill&x=1' "$base/qv_admin_light.qvc")
check "POST body on standard input" "body=password=quill&x=1" "$(grep '^body=' <<<"$posted")"
if [ "$(id -u)" -eq 0 ]; then
  check "runs unprivileged" "user=www-data" "$(grep '^user=' <<<"$page")"
  for d in qv_admin_light/sessions log Temp; do
    check "program may write $d" "write $d=yes" "$(grep "^write $d=" <<<"$page")"
  done
  for d in qv_admin_light/shtml qv_admin_light; do
    check "program may not write $d" "write $d=no" "$(grep "^write $d=" <<<"$page")"
  done
fi
# Keep-alive: the second request reuses the connection.
conns=$(curl -sS -o /dev/null -o /dev/null -w '%{num_connects}\n' "$base/qv_admin_light.qvc" "$base/qv_admin_light.qvc" | tr '\n' ' ')
check "keep-alive after a CGI response" "1 0 " "$conns"

# ---- static styles and images --------------------------------------------------
for f in "$root"/package/qv_admin_light/css/* "$root"/package/qv_admin_light/images/*; do
  [ -f "$f" ] || continue
  rel=${f#"$root"/package/}
  got=$(curl -sS -w '%{http_code} %{content_type}' -o "$work/static" "$base/$rel")
  case "$f" in
    *.css) want="200 text/css" ;;
    *.js) want="200 text/javascript" ;;
    *.svg) want="200 image/svg+xml" ;;
    *.png) want="200 image/png" ;;
    *) want="200 ${got#* }" ;;
  esac
  check "static $rel" "$want" "$got"
  cmp -s "$f" "$work/static" || fail "static $rel differs from the package"
done

# ---- nothing else is served ----------------------------------------------------
echo "secret" >"$dep/www/qv_admin_light/sessions/admin.xml"
echo "log" >"$dep/www/log/qv_admin_light.Log"
echo "tmp" >"$dep/www/Temp/upload1.tmp"
echo "stray" >"$dep/www/stray.txt"
cp "$work/qv_admin_light.qvc" "$dep/www/qv_admin_light/css/planted.qvc"
cp "$work/qv_admin_light.qvc" "$dep/www/Temp/planted.qvc"
ln -s ../conf.xml "$dep/www/qv_admin_light/css/conf-link.css"
for url in \
  /qv_admin_light/conf.xml /qv_admin_light/groups.xml /qv_admin_light/users/admin.xml \
  /qv_admin_light/users/ /qv_admin_light/sessions/admin.xml /qv_admin_light/shtml/login.shtml \
  /qv_admin_light/shtml/filemanager.shtml /qv_admin_light/bin/ /qv_admin_light/ \
  /log/qv_admin_light.Log /Temp/upload1.tmp /Temp/planted.qvc /stray.txt /qv_admin_light/css/ \
  /qv_admin_light/css/../conf.xml /qv_admin_light/css/%2e%2e/conf.xml /qv_admin_light/css/..%2fconf.xml \
  //qv_admin_light//conf.xml /qv_admin_light/./users/admin.xml /qv_admin_light/css/conf-link.css \
  /qv_admin_light.qvc/../qv_admin_light/conf.xml /qv_admin_light/css/planted.qvc \
  "/qv_admin_light/conf.xml%00.css" "/qv_admin_light/conf.xml%20"; do
  code=$(curl -sS --path-as-is -o "$work/body" -w '%{http_code}' "$base$url")
  case "$code" in
    403|404|400) echo "ok: refused $url ($code)" ;;
    *) fail "$url answered $code"; head -c 200 "$work/body"; echo ;;
  esac
  if grep -q -e '^cwd=' -e 'secret' -e '<enabled>' -e '<password>' "$work/body"; then
    fail "$url leaked data"
  fi
done

# ---- a program built from the engine, when the build has one -------------------
# (tests/programs/cgi_echo): its headers and bodies pass Apache unharmed, and
# its log lands inside the deployment.
engine_program=${1:-}
if [ -n "$engine_program" ]; then
  out=$(start --program "$engine_program" 2>&1) || { echo "$out"; fail "start with the engine program"; }
  base=http://127.0.0.1:$(cat "$dep/port")
  resp=$(curl -sS -i "$base/qv_admin_light.qvc?page=hello&name=%3Cb%3E")
  grep -q '^HTTP/1.1 200' <<<"$resp" || fail "engine page status: $(head -n1 <<<"$resp")"
  grep -qi '^Cache-Control: no-cache' <<<"$resp" || fail "no-cache header through Apache"
  grep -q 'Hello &#60;b&#62;' <<<"$resp" && echo "ok: engine page through Apache" || fail "engine page body"
  resp=$(curl -sS "$base/?page=throw")
  grep -q 'Unhandled Exception: boom' <<<"$resp" && echo "ok: engine error page" || fail "engine error page: $resp"
  grep -q 'boom' "$dep/www/log/qv_admin_light.Log" 2>/dev/null && echo "ok: program log in the deployment" ||
    fail "no log line in $dep/www/log/qv_admin_light.Log"
  { printf 'page=size&data='; head -c 3000000 /dev/zero | tr '\0' 'a'; printf 'xyz'; } >"$work/big.body"
  resp=$(curl -sS --data-binary @"$work/big.body" "$base/qv_admin_light.qvc")
  check "a 3 MB form body reaches the program whole" "3000003 aaaaaxyz" "$resp"
fi

# ---- stop, restart, failures -----------------------------------------------------
"$serve" stop --dir "$dep" >/dev/null
if curl -s -o /dev/null "$base/" 2>/dev/null; then fail "still answering after stop"; else echo "ok: stopped"; fi
"$serve" status --dir "$dep" >/dev/null && fail "status after stop"

out=$(start 2>&1) || { echo "$out"; fail "second start"; }
check "a new start keeps the sessions" "secret" "$(cat "$dep/www/qv_admin_light/sessions/admin.xml")"
cmp -s "$root/package/qv_admin_light/conf.xml" "$dep/www/qv_admin_light/conf.xml" ||
  fail "a new start deploys the shipped conf.xml"
"$serve" status --dir "$dep" >/dev/null || fail "status while running"
busy=$(cat "$dep/port")
out=$("$serve" start --no-deps --no-build --dir "$work/other" --port "$busy" \
  --program "$work/qv_admin_light.qvc" 2>&1) && fail "start on a busy port succeeded"
grep -q "in use" <<<"$out" || fail "busy port message: $out"
"$serve" stop --dir "$dep" >/dev/null

out=$("$serve" start --no-deps --no-build --dir "$work/none" --port auto \
  --program "$work/missing/qv_admin_light.qvc" 2>&1) && fail "start without the program succeeded"
grep -q "does not exist" <<<"$out" || fail "missing program message: $out"
[ -f "$work/none/apache/run/httpd.pid" ] && fail "a server started without the program"

if [ "$failures" -gt 0 ]; then
  echo "--- httpd error log"; tail -n 30 "$dep/apache/logs/error.log" 2>/dev/null
  echo "$failures failure(s)"; exit 1
fi
echo "all serve checks passed"
