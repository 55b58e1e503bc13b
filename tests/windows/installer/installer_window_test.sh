#!/usr/bin/env bash
# Runs the installer's window test on a display of its own (Xvfb), under a
# wineserver of its own. Wine binds a session's windows to the display its
# first desktop was drawn on; the leg's shared wineserver started that desktop
# without any display (wineboot), and each Xvfb ends with its test. The
# session here has a prefix of its own that shares the leg's drive_c (links)
# and copies its registry, so it costs no second wineboot.
#   installer_window_test.sh TEST_PROGRAM [gtest options]
set -euo pipefail
program=$1
shift
base=${WINEPREFIX:?the leg sets WINEPREFIX}
[ -f "$base/system.reg" ] || { echo "no Wine prefix at $base (wineboot -i)"; exit 77; }
command -v xvfb-run >/dev/null || { echo "no xvfb-run"; exit 77; }

prefix=$(mktemp -d /tmp/qv_wine_window.XXXXXX)
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
cp "$base"/*.reg "$base/.update-timestamp" "$prefix/"
ln -s "$base/drive_c" "$prefix/drive_c"
mkdir "$prefix/dosdevices"
ln -s ../drive_c "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"
export WINEPREFIX=$prefix
# The session's helper processes keep no handle on the caller's output, so
# the caller sees the end of the test when it ends.
code=0
xvfb-run -a -s "-screen 0 1024x768x24" "${QV_WINE:-wine}" "$program" "$@" >"$prefix/log" 2>&1 || code=$?
cat "$prefix/log"
exit "$code"
