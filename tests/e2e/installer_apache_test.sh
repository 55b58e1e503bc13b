#!/usr/bin/env bash
# The installer's command line against a real Apache httpd 2.4, twice:
#   a) a single-file httpd.conf in the layout the server's source distribution
#      installs (tests/e2e/fixtures/httpd-single-file.conf), CGI module and
#      handler commented out;
#   b) a copy of this machine's Debian configuration (/etc/apache2: apache2.conf,
#      envvars, mods-enabled/ without a CGI module), moved to a loopback port
#      and to directories of its own.
# Each time the installer deploys the package below the document root and
# applies its changes (--apply), turning on mod_reqtimeout (commented out, or
# not enabled, beforehand) and bounding slow clients where the configuration
# does not already; the server accepts the changed configuration and starts
# with it, the program answers its login page at its address, a login works
# (the server's account writes the session), and no locked path (data
# directories, conf.xml, groups.xml, log/, Temp/) hands out its content. In
# a), clients that trickle a large body are cut off within the proposed bound
# while another client is answered.
#
#   installer_apache_test.sh PACKAGE_DIR [a|b|archive ARCHIVE]
#
# "archive" instead unpacks the package archive into an empty directory and
# installs from there, with the installer's defaults (the package is the
# working directory), into configuration a.
set -uo pipefail
source "$(dirname "$0")/apache_support.sh"
package=${1:?usage: installer_apache_test.sh PACKAGE_DIR [a|b|archive ARCHIVE]}
package=$(cd "$package" && pwd)
variants=${2:-"a b"}
archive=${3:-}
httpd=$(command -v apache2 || echo /usr/sbin/apache2)
modules=/usr/lib/apache2/modules
work=$(mktemp -d /tmp/qv_installer_apache.XXXXXX)
chmod 755 "$work"
pidfiles=()

stop_all() {
  local f pid
  for f in "${pidfiles[@]}"; do
    pid=$(cat "$f" 2>/dev/null) || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  pidfiles=()
}
cleanup() { stop_all; rm -rf "$work"; }
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 12000))
    if port_free "$p"; then echo "$p"; return 0; fi
  done
  return 1
}
wait_for_port() {
  for _ in $(seq 1 100); do port_free "$1" || return 0; sleep 0.1; done
  return 1
}

# The tool answers at BASE (its installation directory DIR): the login page,
# a login, every locked path refused, styles served.
verify_installation() {
  local name=$1 base=$2 dir=$3 page=$work/page head=$work/head code
  code=$(curl -sS -o "$page" -w '%{http_code}' "$base/qv_admin_light.qvc")
  check "$name: the program answers" 200 "$code"
  contains "$name: its login page" "$page" 'name="password"'
  curl -sS -D "$head" -o "$page" -d 'username=admin&password=quill' "$base/qv_admin_light.qvc"
  if grep -qi '^set-cookie: qv_admin=admin%24[0-9]' "$head"; then ok "$name: login sets the session cookie"; else
    fail "$name: login cookie"; cat "$head"; tail -n 5 "$dir/log/"* 2>/dev/null; fi
  contains "$name: login leads to the file manager" "$page" '<title>Files'
  [ -n "$(ls "$dir/qv_admin_light/sessions/"*.xml 2>/dev/null)" ] && ok "$name: the session file is written" ||
    fail "$name: no session file"

  echo "secret-probe-session" >"$dir/qv_admin_light/sessions/probe.xml"
  echo "secret-probe-log" >"$dir/log/probe.Log"
  echo "secret-probe-temp" >"$dir/Temp/probe.tmp"
  local url file
  for url in qv_admin_light/conf.xml qv_admin_light/groups.xml qv_admin_light/users/admin.xml \
    qv_admin_light/sessions/probe.xml qv_admin_light/shtml/login.shtml qv_admin_light/bin/ qv_admin_light/ \
    qv_admin_light/users/ qv_admin_light/sessions/ log/probe.Log log/ Temp/probe.tmp Temp/; do
    code=$(curl -sS -o "$page" -w '%{http_code}' "$base/$url")
    case "$code" in
      2*|3*) fail "$name: /$url answered $code" ;;
      *) ok "$name: /$url refused ($code)" ;;
    esac
    file=$dir/$url
    if grep -q -e 'secret-probe' -e '<enabled>' -e '<password>' -e '<group>' "$page" ||
      { [ -f "$file" ] && cmp -s "$file" "$page"; }; then
      fail "$name: /$url handed out its content"
    fi
  done
  for file in "$dir"/qv_admin_light/css/*.css "$dir"/qv_admin_light/images/*.svg; do
    url=${file#"$dir"/}
    code=$(curl -sS -o "$page" -w '%{http_code}' "$base/$url")
    if [ "$code" = 200 ] && cmp -s "$file" "$page"; then ok "$name: /$url served"; else fail "$name: /$url ($code)"; fi
  done
}

# A few clients declare a large body and then trickle it, a byte a second
# (far below the rate that earns more time): the server cuts each of them off
# within BOUND seconds (a few more for a loaded machine; the unbounded wait is
# the Timeout, 60 s), and answers another client meanwhile.
slow_bodies() { # NAME PORT PATH BOUND
  local name=$1 port=$2 path=$3 bound=$4 i fd start left open=0 took code
  local fds=() writers=()
  start=$SECONDS
  for i in 1 2 3 4; do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port" || { fail "$name: slow connection $i"; continue; }
    printf 'POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 10485760\r\n\r\n%0100d' \
      "$path" 0 >&"$fd"
    (
      trap '' PIPE
      for _ in $(seq 1 $((bound + 10))); do sleep 1; printf 0 >&"$fd" 2>/dev/null || exit 0; done
    ) &
    writers+=($!)
    fds+=("$fd")
  done
  sleep 1
  code=$(curl -sS -o "$work/page" -w '%{http_code}' --max-time 10 "http://127.0.0.1:$port$path")
  check "$name: another client is answered while ${#fds[@]} bodies trickle" 200 "$code"
  for fd in "${fds[@]}"; do
    left=$((bound + 5 - (SECONDS - start)))
    [ "$left" -lt 1 ] && left=1
    timeout "$left" cat <&"$fd" >/dev/null 2>&1 || open=$((open + 1))
    exec {fd}>&-
  done
  took=$((SECONDS - start))
  kill "${writers[@]}" 2>/dev/null
  wait "${writers[@]}" 2>/dev/null
  if [ "$open" -eq 0 ]; then ok "$name: the server cut off every trickling body within $took s (bound $bound s)"; else
    fail "$name: $open of ${#fds[@]} trickling bodies were still open after $took s (bound $bound s)"; fi
}

# ---- a) a single-file configuration ---------------------------------------------------
run_single_file() { # NAME INSTALLER_DIR [--package DIR]
  local name=$1 from=$2
  shift 2
  local base=$work/$name srv port conf out
  srv=$base/server
  mkdir -p "$srv/logs" "$srv/conf" "$srv/cgi-bin" "$base/htdocs"
  ln -s "$modules" "$srv/modules"
  if [ -f /etc/mime.types ]; then cp /etc/mime.types "$srv/conf/mime.types"; else : >"$srv/conf/mime.types"; fi
  port=$(pick_port) || { fail "$name: no free port"; return; }
  conf=$srv/conf/httpd.conf
  sed -e "s#@SERVER_ROOT@#$srv#g" -e "s#@LISTEN@#127.0.0.1:$port#g" -e "s#@DOCUMENT_ROOT@#$base/htdocs#g" \
    "$root/tests/e2e/fixtures/httpd-single-file.conf" >"$conf"
  # mod_reqtimeout commented out, as an administrator may have left it.
  sed -i 's/^LoadModule reqtimeout_module/#LoadModule reqtimeout_module/' "$conf"
  chmod 640 "$conf"
  out=$(cd "$from" && ./qv_admin_installer --target "$base/htdocs/tool" "$@" --accept-license --apache "$conf" --apply 2>&1) ||
    { fail "$name: the installer failed: $out"; return; }
  grep -qF 'NewLine: AddHandler cgi-script .qvc .cgi' <<<"$out" && ok "$name: the handler line is proposed" ||
    fail "$name: handler line: $out"
  grep -qF 'NewLine: 	LoadModule cgid_module modules/mod_cgid.so' <<<"$out" && ok "$name: mod_cgid is proposed" ||
    fail "$name: CGI module: $out"
  grep -qF 'NewLine: LoadModule reqtimeout_module modules/mod_reqtimeout.so' <<<"$out" &&
    ok "$name: mod_reqtimeout is proposed" || fail "$name: mod_reqtimeout: $out"
  grep -qF 'httpd.conf changed' <<<"$out" && ok "$name: the change is reported" || fail "$name: $out"
  check "$name: mod_reqtimeout is loaded once, by its own line turned on" "1 0" \
    "$(grep -c '^LoadModule reqtimeout_module' "$conf") $(grep -c '^#LoadModule reqtimeout_module' "$conf")"
  for line in 'Timeout 60' '    RequestReadTimeout header=20-40,MinRate=500 body=20,MinRate=500' \
    '        SetEnv ap_trust_cgilike_cl 1' '        CGIDScriptTimeout 300'; do
    check "$name: [${line#"${line%%[! ]*}"}] written once" 1 "$(grep -cxF -- "$line" "$conf")"
  done
  grep -qF 'admin / quill' <<<"$out" && ok "$name: the finish page's login" || fail "$name: $out"
  check "$name: httpd.conf keeps its permissions" 640 "$(stat -c %a "$conf")"
  [ -f "$base/htdocs/tool/_htaccess" ] && ok "$name: access files named _htaccess" || fail "$name: no _htaccess"
  "$httpd" -t -f "$conf" >"$work/configtest" 2>&1 && ok "$name: httpd accepts the changed configuration" ||
    { fail "$name: httpd -t"; cat "$work/configtest"; return; }
  pidfiles+=("$srv/logs/httpd.pid")
  "$httpd" -f "$conf" -k start 2>"$work/start" || { fail "$name: httpd start"; cat "$work/start"; return; }
  wait_for_port "$port" || { fail "$name: httpd does not listen"; tail "$srv/logs/error_log"; return; }
  verify_installation "$name" "http://127.0.0.1:$port/tool" "$base/htdocs/tool"
  [ "$name" = single-file ] && slow_bodies "$name" "$port" /tool/qv_admin_light.qvc 20
  [ "$failures" = 0 ] || tail -n 20 "$srv/logs/error_log"
  stop_all
}

# ---- b) a copy of the machine's Debian configuration ------------------------------------
run_debian() {
  local name=debian base=$work/debian etc port out
  etc=$base/apache2
  [ -f /etc/apache2/apache2.conf ] || { fail "$name: /etc/apache2 is missing"; return; }
  mkdir -p "$base/run" "$base/lock" "$base/log" "$base/www"
  cp -a /etc/apache2 "$etc"
  port=$(pick_port) || { fail "$name: no free port"; return; }
  cat >>"$etc/envvars" <<EOF

# The test's own places, on a loopback port (appended by the test).
export APACHE_RUN_DIR=$base/run
export APACHE_PID_FILE=$base/run/apache2.pid
export APACHE_LOCK_DIR=$base/lock
export APACHE_LOG_DIR=$base/log
EOF
  printf 'Listen 127.0.0.1:%s\n' "$port" >"$etc/ports.conf"
  # The main server's document root (the stock sites are virtual hosts of
  # port 80, which is not listened on here).
  printf 'DocumentRoot %s\n' "$base/www" >"$etc/conf-enabled/zz-test-document-root.conf"
  sed -i "s#<Directory /var/www/>#<Directory $base/www/>#" "$etc/apache2.conf"
  [ -e "$etc/mods-enabled/cgid.load" ] && rm -f "$etc/mods-enabled/cgid.load" "$etc/mods-enabled/cgid.conf"
  rm -f "$etc/mods-enabled/reqtimeout.load" "$etc/mods-enabled/reqtimeout.conf"
  cp "$etc/apache2.conf" "$work/apache2.conf.before"

  out=$("$package/qv_admin_installer" --target "$base/www/tool" --package "$package" --accept-license \
    --apache "$etc/apache2.conf" --apply 2>&1) || { fail "$name: the installer failed: $out"; return; }
  grep -qF 'a2enmod cgid' <<<"$out" && ok "$name: mod_cgid is proposed" || fail "$name: $out"
  grep -qF 'CGI module enabled: mod_cgid' <<<"$out" && ok "$name: mod_cgid enabled" || fail "$name: $out"
  grep -q 'AccessFilename' <<<"$out" && fail "$name: AccessFileName .htaccess was not found: $out"
  check "$name: mods-enabled link" "../mods-available/cgid.load" "$(readlink "$etc/mods-enabled/cgid.load")"
  grep -qF 'a2enmod reqtimeout' <<<"$out" && grep -qF 'Module enabled: mod_reqtimeout' <<<"$out" &&
    ok "$name: mod_reqtimeout proposed and enabled" || fail "$name: mod_reqtimeout: $out"
  check "$name: mod_reqtimeout link" "../mods-available/reqtimeout.conf" "$(readlink "$etc/mods-enabled/reqtimeout.conf")"
  # The distribution's own bounds stand: apache2.conf keeps its Timeout and
  # gets none, nor a RequestReadTimeout that would override reqtimeout.conf.
  check "$name: apache2.conf keeps its lines" "" \
    "$(diff "$work/apache2.conf.before" "$etc/apache2.conf" | grep '^<')"
  check "$name: no bound added over the distribution's" "" \
    "$(diff "$work/apache2.conf.before" "$etc/apache2.conf" | grep -E '^> *(Timeout|RequestReadTimeout|CGIDScriptTimeout)')"
  APACHE_CONFDIR=$etc apache2ctl -t >"$work/configtest" 2>&1 && ok "$name: apache2ctl -t accepts the configuration" ||
    { fail "$name: apache2ctl -t"; cat "$work/configtest"; return; }
  [ -f "$base/www/tool/.htaccess" ] && ok "$name: access files named .htaccess" || fail "$name: no .htaccess"
  if [ "$(id -u)" -eq 0 ]; then
    check "$name: sessions/ belongs to the server's account" www-data \
      "$(stat -c %U "$base/www/tool/qv_admin_light/sessions")"
  fi
  pidfiles+=("$base/run/apache2.pid")
  # Started as the distribution starts it (apache2ctl: envvars, the run
  # directories), told it is under a service manager so it never hands over
  # to the machine's own.
  APACHE_CONFDIR=$etc APACHE_STARTED_BY_SYSTEMD=true apache2ctl start >"$work/start" 2>&1 ||
    { fail "$name: httpd start"; cat "$work/start"; return; }
  wait_for_port "$port" || { fail "$name: httpd does not listen"; tail "$base/log/error.log"; return; }
  verify_installation "$name" "http://127.0.0.1:$port/tool" "$base/www/tool"
  [ "$failures" = 0 ] || grep -v AH01630 "$base/log/error.log" | tail -n 20
  stop_all
}

# ---- the package archive, unpacked into an empty directory ---------------------------------
run_archive() {
  local unpacked=$work/unpacked top
  [ -f "$archive" ] || { fail "archive: $archive is missing"; return; }
  mkdir -p "$unpacked"
  tar -xzf "$archive" -C "$unpacked" || { fail "archive: cannot unpack $archive"; return; }
  top=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  for f in installer/license.txt installer/webserver_config.txt qv_admin_light.qvc qv_admin_light/conf.xml \
    qv_admin_light/groups.xml qv_admin_installer; do
    [ -f "$top/$f" ] && ok "archive holds $f" || fail "archive lacks $f"
  done
  run_single_file archive "$top"
}

for v in $variants; do
  case "$v" in
    a) run_single_file single-file "$package" --package "$package" ;;
    b) run_debian ;;
    archive) run_archive ;;
    *) fail "unknown variant $v" ;;
  esac
done

if [ "$failures" -gt 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "all installer checks passed"
