#!/usr/bin/env bash
# Long fuzz runs: every target (or the ones named) for a fixed number of
# executions, under ASan+UBSan, from its checked-in corpus and dictionary.
# Prints one line per target: executions, seconds, executions per second,
# coverage, corpus size, and whether it ended clean.
#   bash bench/fuzz_long.sh [RUNS] [target ...]      (RUNS defaults to 10000000;
#   QV_FUZZ_NO_BUILD=1 skips the build, for queues run side by side;
#   QV_FUZZ_FORK=N runs each target as one libFuzzer run spread over N worker
#   processes that share its corpus, RUNS executions in all;
#   QV_FUZZ_WORKERS=N runs N whole libFuzzer processes side by side on the one
#   corpus, RUNS/N executions each: no restarts, so a target with long inputs
#   keeps more of its speed than in fork mode)
# Builds build-fuzz first (scripts/build fuzz). A finding stays in
# build-fuzz/findings/ with libFuzzer's own crash-* file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-10000000}
shift || true
[ "${QV_FUZZ_NO_BUILD:-0}" = 1 ] || bash scripts/build fuzz >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || for f in build-fuzz/tests/fuzz/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
mkdir -p build-fuzz/findings
for name in "${targets[@]}"; do
  bin=$root/build-fuzz/tests/fuzz/${name}_fuzz  # absolute: workers run in their own directory
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
  fork=()
  [ -n "${QV_FUZZ_FORK:-}" ] && fork=(-fork="$QV_FUZZ_FORK")
  workers=${QV_FUZZ_WORKERS:-}
  start=$(date +%s)
  status=clean
  log=build-fuzz/findings/$name.log
  if [ -n "$workers" ]; then
    # Each worker writes fuzz-<n>.log in the current directory: run them in
    # one of their own.
    logs=$root/build-fuzz/findings/$name.workers
    rm -rf "$logs" && mkdir -p "$logs"
    (cd "$logs" && "$bin" "${dict[@]}" -jobs="$workers" -workers="$workers" -runs=$(( runs / workers )) \
      -print_final_stats=1 -artifact_prefix="$root/build-fuzz/findings/" "$work") >"$log" 2>&1 ||
      status="FINDING ($logs)"
    grep -qE "^==[0-9]+== ?ERROR|runtime error:" "$logs"/fuzz-*.log && status="FINDING ($logs)"
  else
    "$bin" "${dict[@]}" "${fork[@]}" -runs="$runs" -print_final_stats=1 -artifact_prefix=build-fuzz/findings/ "$work" \
      >"$log" 2>&1 || status="FINDING ($log)"
  fi
  seconds=$(( $(date +%s) - start ))
  stat() { grep -m1 "stat::$1:" "$log" | awk '{print $2}'; }
  if [ -n "$workers" ]; then  # the parent's log holds every worker's, each with its own counts
    done_runs=$(grep "stat::number_of_executed_units:" "$log" | awk '{n += $2} END {print n}')
    cov=$(grep -E "^#[0-9]+.*DONE" "$log" | grep -o "cov: [0-9]*" | awk '$2 > m {m = $2} END {print m}')
  else
    cov=$(grep -E "^#[0-9]+.*(DONE|cov:)" "$log" | tail -1 | grep -o "cov: [0-9]*" | awk '{print $2}')
    if [ ${#fork[@]} -gt 0 ]; then  # the workers' counts add up in the parent's last report
      done_runs=$(grep -o "fuzzed for [0-9]* iterations" "$log" | tail -1 | awk '{print $3}')
    else
      done_runs=$(stat number_of_executed_units)
    fi
  fi
  printf '%-10s %10s runs %6s s %7s/s  cov %5s  corpus %5s  %s\n' "$name" "$done_runs" \
    "$seconds" "$(( ${done_runs:-0} / (seconds > 0 ? seconds : 1) ))" "${cov:-?}" "$(ls "$work" | wc -l)" "$status"
  rm -rf "$work"
done
