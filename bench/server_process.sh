#!/usr/bin/env bash
# A request's whole cost and latency in the resident server mode against
# normal mode, in one run: the test program's page=bench (4 KB with the
# automatic headers) served
#   - normal:  by tests/programs/cgi_echo as one CGI process;
#   - server:  by tests/programs/server_echo, whose CGI process hands the
#              request to the resident server through the exchange files,
#              the server waking on the directory's change notification;
#   - polling: the same with QV_EXCHANGE_POLLING set, so both sides poll every
#              50 ms as the file protocol alone would.
# The kinds run interleaved, one request at a time, from the outputs of the
# release build in build/; nothing is built here.
#
#   bench/server_process.sh [requests per kind] [polling requests]   (QV_BUILD_DIR: another build)
#
# Prints the median and 90th percentile wall time per request (client process
# start to its end), and the CPU per request: the client process's user+sys,
# plus for the server modes the server's user+sys over the same requests; then
# the median of the differences between each server request and the normal
# request just before it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-$root/build}
normal=$build/tests/cgi_echo
server=$build/tests/server_echo
runner=$build/bench/rusage_run
n=${1:-300}
np=${2:-40}
for p in "$normal" "$server" "$runner"; do
  [ -x "$p" ] || { echo "missing $p: run scripts/build first" >&2; exit 2; }
done

work=$(mktemp -d)
mkdir -p "$work/server" "$work/polling" "$work/log"
cp "$server" "$work/server/server_echo"
cp "$server" "$work/polling/server_echo"
cleanup() {
  rm -f "$work"/server/Temp/server_echo_s "$work"/polling/Temp/server_echo_s
  sleep 0.3
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
qv_cgi_env "$work/log" /cgi-bin/echo

# One request of a kind: "wall_ms cpu_ms" of the client process.
one() { # one KIND
  local prog dir extra=()
  case "$1" in
    normal) prog=$normal; dir=$work ;;
    server) prog=$work/server/server_echo; dir=$work/server ;;
    polling) prog=$work/polling/server_echo; dir=$work/polling; extra=(QV_EXCHANGE_POLLING=1) ;;
  esac
  env -i "${cgienv[@]}" "${extra[@]}" "$runner" -n 1 -C "$dir" "$prog" |
    sed -E 's/.*cpu_ms_mean=([0-9.]+).*wall_ms_mean=([0-9.]+).*failures=([0-9]+).*/\2 \1 \3/'
}
server_cpu_ms() { # PID: user+sys so far
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$1/stat"
}

# Same bytes from every kind (the expiry date follows the clock).
same() { sed 's/^Expires: .*/Expires: DATE/' | md5sum; }
a=$(cd "$work" && env -i "${cgienv[@]}" "$normal" | same)
b=$(cd "$work/server" && env -i "${cgienv[@]}" "$work/server/server_echo" | same)  # starts the server
c=$(cd "$work/polling" && env -i "${cgienv[@]}" QV_EXCHANGE_POLLING=1 "$work/polling/server_echo" | same)
[ "$a" = "$b" ] && [ "$a" = "$c" ] || { echo "outputs differ" >&2; exit 1; }
pid_of() { # DIR: the server's process id
  (cd "$1" && env -i "${cgienv[@]}" QUERY_STRING=page=pid "$1/server_echo" | tail -n 1 | tr -dc 0-9)
}
spid=$(pid_of "$work/server")
ppid=$(pid_of "$work/polling")

declare -A lines
s0=$(server_cpu_ms "$spid"); p0=$(server_cpu_ms "$ppid")
for ((i = 0; i < n; i++)); do
  lines[normal]+="$(one normal)"$'\n'
  lines[server]+="$(one server)"$'\n'
  if ((i < np)); then lines[polling]+="$(one polling)"$'\n'; fi
done
s1=$(server_cpu_ms "$spid"); p1=$(server_cpu_ms "$ppid")

summary() { # KIND COUNT SERVER_CPU_MS
  local walls
  walls=$(printf '%s' "${lines[$1]}" | awk '{ print $1 }' | median_p90)
  printf '%s' "${lines[$1]}" | awk -v kind="$1" -v count="$2" -v scpu="$3" -v walls="$walls" '
    { cpu += $2; fail += $3; n++ }
    END {
      split(walls, w, " ")
      printf "%-8s requests=%-4d wall_ms_median=%7.2f wall_ms_p90=%7.2f client_cpu_ms=%6.3f server_cpu_ms=%6.3f total_cpu_ms=%6.3f failures=%d\n",
        kind, n, w[1], w[2], cpu / n, scpu / count, cpu / n + scpu / count, fail
    }'
}
summary normal "$n" 0
summary server "$n" "$(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')"
summary polling "$np" "$(awk -v a="$p0" -v b="$p1" 'BEGIN { print b - a }')"
# Each server request ran right after a normal one: the median of the pairs'
# differences follows the machine's load less than the difference of medians.
paired=$(paste <(printf '%s' "${lines[server]}" | awk '{ print $1 }') <(printf '%s' "${lines[normal]}" | awk '{ print $1 }') |
  awk '{ print $1 - $2 }' | median_p90)
printf 'server - normal, paired: median %.2f ms over %d pairs\n' "${paired%% *}" "$n"
