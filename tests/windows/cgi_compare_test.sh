#!/usr/bin/env bash
# The Windows program as a real CGI process under Wine, against the Linux
# program given the same requests: login, the drive list, a directory listing,
# a download, an upload, a directory created and deleted, logout. Both see the
# same drive C: (Wine's drive_c; the Linux build maps it through
# QV_ADMIN_DRIVES) and the same time zone, so their pages must be the same
# bytes, but for what differs by nature: the session id in the cookie, the
# expiry dates, the time of what the run itself creates, and the archive bit,
# which Windows shows and Linux has not.
#
#   cgi_compare_test.sh WINDOWS-PROGRAM LINUX-PROGRAM PACKAGE-DIR
# WINEPREFIX names a prefix made by wineboot (scripts/test makes it).
set -uo pipefail
winprog=${1:?usage: cgi_compare_test.sh WINDOWS-PROGRAM LINUX-PROGRAM PACKAGE-DIR}
linprog=${2:?}
package=${3:?}
[ -x "$linprog" ] || { echo "SKIP: no Linux program at $linprog to compare with (build it first)"; exit 77; }
: "${WINEPREFIX:?WINEPREFIX must name a Wine prefix}"
[ -d "$WINEPREFIX/drive_c/windows" ] || { echo "FAIL: no Wine prefix at $WINEPREFIX"; exit 1; }
export WINEDEBUG=${WINEDEBUG:--all}
work=$(mktemp -d /tmp/qv_wincgi.XXXXXX)
fixture_name=qvtest_$$
fixture=$WINEPREFIX/drive_c/$fixture_name
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
cleanup() { rm -rf "$work" "$fixture"; }
trap cleanup EXIT

# The tree both programs list: fixed contents and fixed times.
make_fixture() {
  rm -rf "$fixture"
  mkdir -p "$fixture/docs/inner"
  printf 'first line\r\nsecond line\r\n' >"$fixture/docs/notes.txt"
  cp "$work/payload.bin" "$fixture/docs/payload.bin"
  touch -d '2024-01-02 03:04:06 UTC' "$fixture/docs/notes.txt" "$fixture/docs/payload.bin" "$fixture/docs/inner" \
    "$fixture/docs"
}

# Bytes that text mode would change: LF, CR LF, Ctrl-Z, NUL, and 64 KiB of noise.
{ printf 'a\nb\r\nc\x1a\x00d'; head -c 65536 /dev/urandom; printf '\n'; } >"$work/payload.bin"
{ printf 'up\n\x1a\r\n'; head -c 30000 /dev/urandom; } >"$work/upload.bin"

deploy() { # deploy DIR PROGRAM
  mkdir -p "$1/log" "$1/Temp"
  cp "$2" "$1/qv_admin_light.qvc"
  cp -r "$package" "$1/qv_admin_light"
}

# cgi SIDE NAME METHOD QUERY [BODY-FILE CONTENT-TYPE]: one request, the raw
# answer in $work/SIDE/NAME.out.
cgi() {
  local side=$1 name=$2 method=$3 query=$4 body=${5:-/dev/null} type=${6:-}
  local dir=$work/$side
  local cookie=""
  [ -f "$dir/cookie" ] && cookie=$(cat "$dir/cookie")
  local length
  length=$(stat -c %s "$body" 2>/dev/null || echo 0)
  [ "$body" = /dev/null ] && length=""
  local -a vars=(PATH="$PATH" HOME="${HOME:-/root}" TZ=UTC0 SERVER_SOFTWARE=Apache/2.4 GATEWAY_INTERFACE=CGI/1.1
    SERVER_PROTOCOL=HTTP/1.1 SERVER_NAME=localhost SERVER_PORT=80 REMOTE_ADDR=127.0.0.1
    SCRIPT_NAME=/qv_admin_light.qvc REQUEST_METHOD="$method" QUERY_STRING="$query")
  [ -n "$length" ] && vars+=(CONTENT_LENGTH="$length")
  [ -n "$type" ] && vars+=(CONTENT_TYPE="$type")
  [ -n "$cookie" ] && vars+=(HTTP_COOKIE="qv_admin=$cookie")
  if [ "$side" = win ]; then
    (cd "$dir" && env -i "${vars[@]}" WINEPREFIX="$WINEPREFIX" WINEDEBUG="$WINEDEBUG" \
      WINEDLLOVERRIDES="mscoree,mshtml=" wine ./qv_admin_light.qvc <"$body" >"$dir/$name.out" 2>"$dir/$name.err")
  else
    (cd "$dir" && env -i "${vars[@]}" QV_ADMIN_DRIVES="C=$WINEPREFIX/drive_c" ./qv_admin_light.qvc \
      <"$body" >"$dir/$name.out" 2>"$dir/$name.err")
  fi
  # The session cookie of the answer, for the requests after it.
  local set
  set=$(tr -d '\r' <"$dir/$name.out" | sed -n '/^$/q; s/^[Ss]et-[Cc]ookie: *qv_admin=\([^;]*\).*/\1/p' | head -n 1)
  [ -n "$set" ] && printf '%s' "$set" >"$dir/cookie"
  [ -z "$set" ] && grep -qi '^set-cookie: *qv_admin=;' "$dir/$name.out" && rm -f "$dir/cookie"
  return 0
}

multipart() { # multipart FILE-TO-SEND OUT: the upload form's body
  local b=----qvboundary7MA4YWxkTrZu0gW
  {
    printf -- '--%s\r\nContent-Disposition: form-data; name="type"\r\n\r\nfile\r\n' "$b"
    printf -- '--%s\r\nContent-Disposition: form-data; name="actdir"\r\n\r\nC:\\%s\\docs\\\r\n' "$b" "$fixture_name"
    printf -- '--%s\r\nContent-Disposition: form-data; name="upload"\r\n\r\nok\r\n' "$b"
    printf -- '--%s\r\nContent-Disposition: form-data; name="upload_input"; filename="upload.bin"\r\n' "$b"
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    cat "$1"
    printf '\r\n--%s--\r\n' "$b"
  } >"$2"
  echo "multipart/form-data; boundary=$b"
}

form() { printf '%s' "$1" >"$work/form"; echo "$work/form"; }

actdir="C%3A%5C${fixture_name}%5Cdocs%5C"
scenario() { # scenario SIDE
  local side=$1
  make_fixture
  cgi "$side" 1-login-page GET ""
  cgi "$side" 2-login POST "" "$(form 'username=admin&password=quill')" application/x-www-form-urlencoded
  cgi "$side" 3-listing GET "type=file&actdir=$actdir"
  if [ "$side" = win ]; then
    # The process list is the machine's own on each side; the Windows one
    # comes from the Tool Help snapshot and holds the program itself.
    cgi win processes GET "type=process"
    grep -q 'qv_admin_light\.qvc' "$work/win/processes.out" && ok "win: the process page lists the program itself" ||
      fail "win: the program is not in its own process list"
  fi
  cgi "$side" 4-download GET "type=file&download=ok&actdir=$actdir&filename=payload.bin"
  local type
  type=$(multipart "$work/upload.bin" "$work/upload.body")
  cgi "$side" 5-upload POST "" "$work/upload.body" "$type"
  if cmp -s "$work/upload.bin" "$fixture/docs/upload.bin"; then ok "$side: the upload is byte-identical on disk"; else
    fail "$side: the uploaded file differs on disk"; fi
  [ -z "$(ls -A "$work/$side/Temp")" ] && ok "$side: no temporary file stays" || fail "$side: Temp/ is not empty"
  cgi "$side" 6-mkdir POST "" "$(form "type=file&actdir=$actdir&mkdir=ok&dir_input=newdir")" \
    application/x-www-form-urlencoded
  [ -d "$fixture/docs/newdir" ] && ok "$side: the directory is created" || fail "$side: no directory created"
  cgi "$side" 7-delete POST "" "$(form "type=file&actdir=$actdir&delete=ok&delete.newdir=ok&delete.upload.bin=ok")" \
    application/x-www-form-urlencoded
  [ -e "$fixture/docs/newdir" ] || [ -e "$fixture/docs/upload.bin" ] && fail "$side: delete left entries" ||
    ok "$side: the directory and the upload are deleted"
  cgi "$side" 8-listing-again GET "type=file&actdir=$actdir"
  cgi "$side" 9-logout GET "type=logout"
  cgi "$side" 10-after-logout GET "type=file&actdir=$actdir"
}

# What differs by nature, made equal: the session id, the Expires date, the
# listing's times of entries the run itself made (in the pages after the
# upload and mkdir), the archive bit of the attribute column.
normalise() { # normalise FILE
  sed -E -e 's/(qv_admin=admin(%24|\$))[0-9]+/\1ID/g' \
    -e 's/^(Expires: ).*$/\1DATE/I' -e 's/(; expires=)[^;]*;/\1DATE;/' \
    -e 's/(class="c-kind"> [RHSV]*)A /\1 /g' "$1"
}
mask_new_times() { sed -E 's/(class="c-date">)[^<]*(<)/\1TIME\2/g'; }

deploy "$work/lin" "$linprog"
deploy "$work/win" "$winprog"
scenario lin
scenario win

for out in "$work"/lin/*.out; do
  name=$(basename "$out" .out)
  a=$work/lin/$name.out b=$work/win/$name.out
  [ -s "$b" ] || { fail "$name: the Windows program answered nothing"; head -c 600 "$work/win/$name.err"; continue; }
  case "$name" in
    5-upload | 6-mkdir)
      normalise "$a" | mask_new_times >"$work/a"
      normalise "$b" | mask_new_times >"$work/b" ;;
    *)
      normalise "$a" >"$work/a"
      normalise "$b" >"$work/b" ;;
  esac
  if cmp -s "$work/a" "$work/b"; then ok "$name: the same answer, $(stat -c %s "$b") bytes"; else
    fail "$name: the answers differ"; diff "$work/a" "$work/b" | head -n 20; fi
done

# The download itself: the file's bytes after the headers, on both sides.
for side in lin win; do
  out=$work/$side/4-download.out
  header_end=$(grep -c '' <(tr -d '\r' <"$out" | sed '/^$/q'))
  tail -n +"$((header_end + 1))" "$out" >"$work/$side.body"
  if cmp -s "$work/payload.bin" "$work/$side.body"; then ok "$side: the download is byte-identical"; else
    fail "$side: the download differs ($(stat -c %s "$work/$side.body") bytes)"; fi
done
grep -q 'Log in' "$work/win/10-after-logout.out" && ok "win: after logout the listing asks for a login" ||
  fail "win: the old session still lists after logout"

if [ "$failures" -gt 0 ]; then
  echo "--- Windows program log"; tail -n 20 "$work/win/log/"*.Log 2>/dev/null
  echo "$failures failure(s)"; exit 1
fi
echo "the Windows program answers as the Linux program does"
