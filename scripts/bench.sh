#!/usr/bin/env bash
# Runs every benchmark binary and prints, for each case of bench/targets.txt,
#   <Case>: <ratio> (target <= <target>)
# where ratio = real time of <Case>/kavelin / real time of <Case>/baseline, each the median of
# KAV_BENCH_REPETITIONS runs (3 unless set), so one disturbed run on a busy machine does not decide.
# The repetitions of a binary's cases run interleaved in random order, so that a load that comes and
# goes weighs on both sides of a pair alike. A case that sets its own iteration time (UseManualTime: a
# thread's CPU time, a frame-start error) reports that time as its real time, so its ratio compares what
# it measured.
# Exits non-zero when a ratio misses its target or a case did not run.
# Usage: scripts/bench.sh [build-dir] [extra benchmark flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
[ -d "$build/bench" ] || { echo "bench: no benchmarks in $build/bench; build first (scripts/build.sh)" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$build"
for binary in "$build"/bench/bench_*; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  if ! "$binary" --benchmark_out="$out/$name.json" --benchmark_out_format=json \
      --benchmark_repetitions="${KAV_BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true \
      --benchmark_enable_random_interleaving=true \
      "$@" >"$out/$name.log" 2>&1; then
    cat "$out/$name.log" >&2
    echo "bench: $name failed" >&2
    exit 1
  fi
done

# Google Benchmark's JSON puts one field per line: pick name and real_time pairs. Run options
# that Google Benchmark appends to names (/real_time for cases timed in real time, /iterations:N
# for cases with a fixed iteration count, ...) are dropped. With repetitions, only the median
# counts; a single run (KAV_BENCH_REPETITIONS=1) has no aggregate and counts as it is.
times=$(cat "$out"/*.json | awk '
  /"name":/      { gsub(/.*"name": "|",$/, ""); gsub(/\/(real_time|manual_time|iterations:[0-9]+|min_time:[0-9.]+s?|repeats:[0-9]+)/, "");
                   keep = 1
                   if ($0 ~ /_median$/) sub(/_median$/, "")
                   else if ($0 ~ /_(mean|stddev|cv)$/) keep = 0
                   name = $0 }
  /"real_time":/ { gsub(/.*"real_time": |,$/, ""); if (keep) print name, $0 }')

status=0
while read -r case target; do
  case "$case" in ''|'#'*) continue ;; esac
  ours=$(awk -v n="$case/kavelin" '$1 == n { print $2; exit }' <<<"$times")
  floor=$(awk -v n="$case/baseline" '$1 == n { print $2; exit }' <<<"$times")
  if [ -z "$ours" ] || [ -z "$floor" ]; then
    echo "$case: missing (target <= $target)"
    status=1
    continue
  fi
  verdict=$(awk -v a="$ours" -v b="$floor" -v t="$target" 'BEGIN { r = a / b; printf "%.2f %d", r, (r <= t) }')
  ratio=${verdict% *}
  echo "$case: $ratio (target <= $target)"
  [ "${verdict#* }" = 1 ] || status=1
done < "$root/bench/targets.txt"
exit $status
