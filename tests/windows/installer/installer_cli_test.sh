#!/usr/bin/env bash
# The installer's command line on Windows (under Wine) against the Linux
# build's: the same package, deployed by each from its own working directory
# with the same options, gives the same tree byte for byte, the same
# httpd.conf change and the same output once the installation directory is
# named alike; and the same mistakes get the same answers and exit codes.
#   installer_cli_test.sh WINDOWS_INSTALLER LINUX_INSTALLER PACKAGE_SOURCE
set -euo pipefail
win=$(realpath "$1") linux=$(realpath -m "$2") source=$(realpath "$3")
wine=${QV_WINE:-wine}
[ -x "$linux" ] || { echo "no Linux installer at $linux (scripts/build release)"; exit 77; }

work=$(mktemp -d /tmp/qv_installer_cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
pkg=$work/pkg
mkdir -p "$pkg"
cp -r "$source/installer" "$source/qv_admin_light" "$pkg/"
printf 'MZ stand-in\r\n' >"$pkg/qv_admin_light.qvc"
for side in linux win; do
  printf 'ServerRoot "/srv"\r\n#AddHandler cgi-script .cgi\r\nAccessFileName .htaccess\r\n' >"$work/$side.conf"
done
# Wine shows the host's root as Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

fail=0
check() {  # what, expected, got
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | head -30 || true
    fail=1
  fi
}
# Runs one side from the package directory: stdout, stderr and the exit code.
run() {  # side, args...
  local side=$1
  shift
  local code=0
  if [ "$side" = linux ]; then
    (cd "$pkg" && "$linux" "$@") >"$work/out" 2>"$work/err" <"$work/in" || code=$?
  else
    (cd "$pkg" && "$wine" "$win" "$@") >"$work/out" 2>"$work/err" <"$work/in" || code=$?
  fi
  echo "$code"
}

# A whole installation: relative paths, Apache with --apply, a password.
echo "s3cret" >"$work/in"
code_l=$(run linux --target ../out-linux --accept-license --apache ../linux.conf --apply --admin-password-stdin)
out_l=$(sed "s|$work/out-linux|D|g" "$work/out")
code_w=$(run win --target ../out-win --accept-license --apache ../win.conf --apply --admin-password-stdin)
out_w=$(sed "s|$(winpath "$work/out-win" | sed 's/\\/\\\\/g')|D|g; s|\\\\|/|g" "$work/out")
check "installation exit codes" "0 0" "$code_l $code_w"
check "installation output" "$out_l" "$out_w"
grep -q '^<Directory "D/">' <<<"$out_w" || { echo "FAIL: no Directory line for the target"; fail=1; }
check "deployed file list" "$(cd "$work/out-linux" && find . | sort)" "$(cd "$work/out-win" && find . | sort)"
if ! diff -r "$work/out-linux" "$work/out-win"; then
  echo "FAIL: the deployed files differ"
  fail=1
fi
check "the .qvc program copied" "$(cat "$pkg/qv_admin_light.qvc")" "$(cat "$work/out-win/qv_admin_light.qvc")"
check "an access file" "$(printf 'Options +ExecCGI\r\n')" "$(cat "$work/out-win/.htaccess")"
conf_w=$(sed "s|$(winpath "$work/out-win" | sed 's/\\/\\\\/g')|D|g; s|\\\\|/|g" "$work/win.conf")
check "httpd.conf changed alike" "$(sed "s|$work/out-linux|D|g" "$work/linux.conf")" "$conf_w"

# Apache for Windows' own httpd.conf names a Unix account; on Windows it is
# no account to give the directories to, and the installation goes on.
printf '<IfModule unixd_module>\r\nUser daemon\r\n</IfModule>\r\n' >"$work/stock.conf"
: >"$work/in"
code_w=$(run win --target ../out-stock --accept-license --apache ../stock.conf)
check "installing with the stock httpd.conf" 0 "$code_w"
grep -q "must be writable by the web server's user:" "$work/out" ||
  { echo "FAIL: the memo names a Unix account: $(cat "$work/out" "$work/err")"; fail=1; }

# Help, a licence not accepted, and wrong options: the same text and code.
: >"$work/in"
for args in "--help" "--target x" "--target x --accept-license" "--target x --bogus" \
            "--target x --accept-license --other-server --apply"; do
  # shellcheck disable=SC2086
  code_l=$(run linux $args)
  out_l=$(cat "$work/out" "$work/err")
  # shellcheck disable=SC2086
  code_w=$(run win $args)
  out_w=$(cat "$work/out" "$work/err")
  check "exit code of: $args" "$code_l" "$code_w"
  check "output of: $args" "$out_l" "$out_w"
done
[ ! -e "$pkg/x" ] || { echo "FAIL: a run without acceptance installed something"; fail=1; }

[ "$fail" = 0 ] && echo "the Windows installer's command line matches the Linux one"
exit "$fail"
