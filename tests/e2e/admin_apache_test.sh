#!/usr/bin/env bash
# The administration program behind a real Apache httpd (scripts/serve's
# machinery, a free loopback port), driven by curl as a user would: log in,
# list, upload 100 MB through the file manager's form, download it back byte
# for byte, delete it, log out; and the data tree is never served.
#
#   admin_apache_test.sh PROGRAM      PROGRAM is the built qv_admin_light.qvc
set -uo pipefail
source "$(dirname "$0")/apache_support.sh"
apache_test_begin admin_e2e "${1:?usage: admin_apache_test.sh PATH/qv_admin_light.qvc}"

# Drive C: of the program is a small tree of its own.
mkdir -p "$files/docs/inner" "$files/empty"
printf 'first line\r\nsecond line\r\n' >"$files/docs/notes.txt"
# As root the server runs as www-data, which must be able to write the tree.
[ "$(id -u)" -eq 0 ] && chown -R www-data:www-data "$files"

serve_start QV_ADMIN_DRIVES="C=$files"
jar=$work/cookies
page=$work/page.html
head=$work/head.txt

# ---- log in ----------------------------------------------------------------------
code=$(curl -sS -D "$head" -o "$page" -w '%{http_code}' "$base")
check "first visit answers" 200 "$code"
contains "first visit shows the login page" "$page" 'name="password"'
grep -qi '^set-cookie: qv_admin=admin' "$head" && fail "a session cookie without a login"

curl -sS -D "$head" -o "$page" -c "$jar" -d 'username=admin&password=wrong' "$base"
contains "a wrong password shows the message" "$page" 'Wrong username or password'
grep -qi '^set-cookie: qv_admin=admin' "$head" && fail "a wrong password set a session cookie"

curl -sS -D "$head" -o "$page" -c "$jar" -d 'username=admin&password=quill' "$base"
grep -qi '^set-cookie: qv_admin=admin%24[0-9]' "$head" && ok "login sets the session cookie" ||
  { fail "login cookie"; cat "$head"; }
contains "login leads to the file manager" "$page" '<title>Files'
contains "the start listing shows drive C:" "$page" 'actdir=C:\">C:\</a>'
cookie=$(awk '$6 == "qv_admin" { print $7 }' "$jar")
[ -n "$cookie" ] || fail "no qv_admin cookie in the jar"

# ---- list a directory -------------------------------------------------------------
curl -sS -o "$page" -b "$jar" "$base?type=file&actdir=C%3A%5Cdocs%5C"
contains "listing shows the directory" "$page" '<div class="path">C:\docs\</div>'
contains "listing: parent row" "$page" 'actdir=C%3A\">Parent Dir</a>'
contains "listing: sub-directory row" "$page" 'actdir=C%3A\docs\inner\">inner</a>'
contains "listing: file row with its download link" "$page" \
  'download=ok&actdir=C%3A\docs\&filename=notes.txt">notes.txt</a>'
matches "listing: file size" "$page" 'class="c-size">[[:space:]]*25[[:space:]]*<'
curl -sS -o "$page" "$base?type=file&actdir=C%3A%5Cdocs%5C"
contains "no cookie, no listing: the login page" "$page" 'name="password"'
lacks "no cookie, no listing" "$page" 'notes.txt'

# ---- upload 100 MB through the form ----------------------------------------------
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
code=$(curl -sS -o "$page" -w '%{http_code}' -b "$jar" \
  -F type=file -F 'actdir=C:\docs\' -F upload=ok -F "upload_input=@$work/big.bin" "$base")
check "upload answers" 200 "$code"
lacks "upload: no error message" "$page" 'Error uploading file'
matches "upload: the listing shows the file with its grouped size" "$page" \
  'class="c-size">[[:space:]]*104\.857\.600[[:space:]]*<'
if cmp -s "$work/big.bin" "$files/docs/big.bin"; then ok "uploaded file is byte-identical on disk"; else
  fail "uploaded file differs on disk"; fi
check "upload leaves no temporary file" "" "$(ls -A "$dep/www/Temp")"
# The steps below still need the file when the upload failed.
[ -e "$files/docs/big.bin" ] || { cp "$work/big.bin" "$files/docs/big.bin"; chmod 644 "$files/docs/big.bin"; }

# ---- download it back ---------------------------------------------------------------
code=$(curl -sS -D "$head" -o "$work/back.bin" -w '%{http_code}' -b "$jar" \
  "$base?type=file&download=ok&actdir=C%3A%5Cdocs%5C&filename=big.bin")
check "download answers" 200 "$code"
grep -qi '^content-type: application/octet-stream' "$head" && ok "download content type" ||
  { fail "download content type"; cat "$head"; }
grep -qi '^content-disposition: attachment; filename="\{0,1\}big\.bin' "$head" && ok "download names the file" ||
  { fail "download file name header"; cat "$head"; }
if cmp -s "$work/big.bin" "$work/back.bin"; then ok "download is byte-identical"; else
  fail "download differs ($(stat -c %s "$work/back.bin") bytes)"; fi
rm -f "$work/back.bin"

# ---- delete it ------------------------------------------------------------------------
curl -sS -o "$page" -b "$jar" -d 'type=file&actdir=C%3A%5Cdocs%5C&delete=ok&delete.big.bin=ok' "$base"
[ -e "$files/docs/big.bin" ] && fail "the file is still there after delete" || ok "delete removes the file"
lacks "delete: gone from the listing" "$page" 'big.bin'
contains "delete: the other entries stay" "$page" 'notes.txt'

# ---- the data tree is never served ------------------------------------------------------
ls "$dep/www/qv_admin_light/sessions/admin.xml" >/dev/null 2>&1 || fail "no session file after the login"
for url in /qv_admin_light/conf.xml /qv_admin_light/groups.xml /qv_admin_light/sessions/admin.xml \
  /qv_admin_light/users/admin.xml /qv_admin_light/shtml/login.shtml /qv_admin_light/ \
  /log/qv_admin_light.Log /Temp/ /qv_admin_light/css/../sessions/admin.xml; do
  code=$(curl -sS --path-as-is -o "$work/body" -w '%{http_code}' "${base%/qv_admin_light.qvc}$url")
  case "$code" in
    403 | 404) ok "refused $url ($code)" ;;
    *) fail "$url answered $code" ;;
  esac
  grep -q -e '<id>' -e '<logintime>' -e '<password>' -e '%errorcode%' "$work/body" && fail "$url leaked data"
done

# ---- log out ------------------------------------------------------------------------------
curl -sS -D "$head" -o "$page" -b "$jar" -c "$jar" "$base?type=logout"
contains "logout shows the login page" "$page" 'name="password"'
grep -qi '^set-cookie: qv_admin=;' "$head" && ok "logout clears the cookie" || { fail "logout cookie"; cat "$head"; }
curl -sS -o "$page" -H "Cookie: qv_admin=$cookie" "$base?type=file&actdir=C%3A%5Cdocs%5C"
contains "the old cookie is refused after logout" "$page" 'name="password"'
lacks "the old cookie lists nothing after logout" "$page" 'notes.txt'

apache_test_end "all admin checks through Apache passed"
