# Shared by the end-to-end tests that drive a real Apache httpd; sourced after
# `set -uo pipefail`.
#
# Checks, one line each, failures counted in $failures:
#   ok TEXT | fail TEXT | check NAME EXPECTED ACTUAL | contains NAME FILE TEXT
#   matches NAME FILE EXTENDED-REGEX | lacks NAME FILE TEXT
#
# A program behind scripts/serve's Apache (a deployment of its own, a free
# loopback port):
#   apache_test_begin NAME PROGRAM   PROGRAM must be executable; makes $work
#                                    (/tmp/qv_NAME.*, with $dep and $files named
#                                    below it) and, on exit, stops the server,
#                                    runs the on_exit commands and removes $work
#   on_exit COMMAND...               one more thing to undo on exit, after the
#                                    server has stopped, before $work goes
#   serve_start [VAR=VALUE...]       deploys PROGRAM with those variables and
#                                    starts Apache; sets $port and $base (the
#                                    program's address); stops the test if it fails
#   apache_test_end MESSAGE          with failures: the server's and the
#                                    program's logs, the count, exit 1; else MESSAGE

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
serve=$root/scripts/serve
failures=0

ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1: expected [$2], got [$3]"; fi
}
contains() { # contains NAME FILE TEXT
  if grep -qF -- "$3" "$2"; then ok "$1"; else fail "$1: no [$3] in $2"; sed -n '1,5p' "$2"; fi
}
matches() { # matches NAME FILE EXTENDED-REGEX
  if grep -qE -- "$3" "$2"; then ok "$1"; else fail "$1: nothing matches [$3] in $2"; fi
}
lacks() { # lacks NAME FILE TEXT
  if grep -qF -- "$3" "$2"; then fail "$1: [$3] in $2"; else ok "$1"; fi
}

_on_exit=()
on_exit() { _on_exit+=("$*"); }

_apache_test_cleanup() {
  local c
  [ -n "${dep:-}" ] && "$serve" stop --dir "$dep" >/dev/null 2>&1
  for c in "${_on_exit[@]}"; do eval "$c"; done
  [ -n "${work:-}" ] && rm -rf "$work"
}

apache_test_begin() { # NAME PROGRAM
  program=$2
  [ -x "$program" ] || { echo "FAIL: $program is not an executable program"; exit 1; }
  work=$(mktemp -d "/tmp/qv_$1.XXXXXX")
  # The server's account reaches the deployment below it.
  chmod 755 "$work"
  dep=$work/dep
  files=$work/files
  trap _apache_test_cleanup EXIT
}

serve_start() { # [VAR=VALUE...]
  local out
  out=$(env "$@" "$serve" start --no-deps --no-build --dir "$dep" --port auto --program "$program" 2>&1) ||
    { echo "$out"; echo "FAIL: serve start"; exit 1; }
  port=$(cat "$dep/port")
  base=http://127.0.0.1:$port/qv_admin_light.qvc
}

apache_test_end() { # MESSAGE
  if [ "$failures" -gt 0 ]; then
    echo "--- httpd error log"; tail -n 20 "$dep/apache/logs/error.log" 2>/dev/null
    echo "--- program log"; tail -n 20 "$dep/www/log/qv_admin_light.Log" 2>/dev/null
    echo "$failures failure(s)"
    exit 1
  fi
  echo "$1"
}
