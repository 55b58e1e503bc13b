#!/usr/bin/env bash
# Every whole-process comparison of bench/ in one command, each side beside
# its floor and peers in the same run (build first: bash scripts/build):
#   - bench/admin_process.sh: the login page, the 10,000-entry listing against
#     Apache's directory index, the 1 GiB download into a pipe against the C
#     floor writing 64 KiB at a time;
#   - bench/upload_process.sh: the 1 GiB upload from a file on standard input
#     against the C floors reading 16 and 64 KiB at a time, and cat;
#   - bench/login_apache.sh: login page requests/s through Apache, 8
#     connections, against the C floor;
#   - with QV_BENCH_BROWSER=1, bench/big_browser.mjs: the 1 GiB download and
#     upload in Chromium through Apache.
#
#   bench/compare.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== bench/admin_process.sh"
bash "$root/bench/admin_process.sh" "$build"
echo "== bench/upload_process.sh (1 GiB)"
bash "$root/bench/upload_process.sh" "$build"
echo "== bench/login_apache.sh"
bash "$root/bench/login_apache.sh" "$build"
if [ -n "${QV_BENCH_BROWSER:-}" ]; then
  echo "== bench/big_browser.mjs"
  QV_PROGRAM="$build/admin/qv_admin_light.qvc" node "$root/bench/big_browser.mjs"
fi
echo "== load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
