#!/usr/bin/env bash
# Whole-process cost of one CGI request: the engine's test CGI program
# (tests/programs/cgi_echo, page=bench: a 4 KB page with the automatic headers)
# against a minimal C program that prints the same bytes
# (bench/programs/cgi_floor.c). Both run side by side, interleaved, from the
# outputs of the release build in build/; nothing is built here.
#
#   bench/cgi_process.sh [runs per round] [rounds]     (QV_BUILD_DIR: another build directory)
#
# Prints user+sys CPU per run for each and the ratio, then the instructions
# of one run of each under callgrind and their ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-$root/build}
cgi=$build/tests/cgi_echo
floor=$build/bench/cgi_floor
floor_static=$build/bench/cgi_floor_static
runs=${1:-500}
rounds=${2:-6}
for p in "$cgi" "$floor" "$floor_static"; do
  [ -x "$p" ] || { echo "missing $p: run scripts/build first" >&2; exit 2; }
done

logdir=$(mktemp -d)
trap 'rm -rf "$logdir"' EXIT
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# A CGI environment like Apache's, and nothing else.
qv_cgi_env "$logdir" /cgi-bin/cgi_echo

# Same bytes (the expiry date follows the clock; both compute it).
a=$(env -i "${cgienv[@]}" "$cgi" | sed 's/^Expires: .*/Expires: DATE/' | md5sum)
b=$(env -i "${cgienv[@]}" "$floor" | sed 's/^Expires: .*/Expires: DATE/' | md5sum)
if [ "$a" != "$b" ]; then echo "outputs differ" >&2; exit 1; fi

total_cgi=0
total_floor=0
total_static=0
for ((r = 0; r < rounds; r++)); do
  c=$(cpu_us "$cgi" "$runs")
  f=$(cpu_us "$floor" "$runs")
  s=$(cpu_us "$floor_static" "$runs")
  total_cgi=$((total_cgi + c))
  total_floor=$((total_floor + f))
  total_static=$((total_static + s))
done
n=$((runs * rounds))
echo "user+sys CPU per run over $n runs each (interleaved in $rounds rounds):"
awk -v c="$total_cgi" -v f="$total_floor" -v s="$total_static" -v n="$n" 'BEGIN {
  printf "  engine CGI               %7.1f us\n  C floor                  %7.1f us   ratio %5.2f\n", c / n, f / n, c / f
  printf "  C floor, linked static   %7.1f us   ratio %5.2f\n", s / n, c / s }'

if command -v valgrind >/dev/null; then
  inst() {
    env -i "${cgienv[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }'
  }
  ic=$(inst "$cgi")
  iflo=$(inst "$floor")
  ista=$(inst "$floor_static")
  echo "instructions of one run (callgrind, user space incl. the dynamic loader):"
  awk -v c="$ic" -v f="$iflo" -v s="$ista" 'BEGIN {
    printf "  engine CGI               %9d\n  C floor                  %9d   ratio %5.2f\n", c, f, c / f
    printf "  C floor, linked static   %9d   ratio %5.2f\n", s, c / s }'
fi
