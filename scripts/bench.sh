#!/usr/bin/env bash
# Runs every benchmark binary and prints, for each case of bench/targets.txt,
#   <Case>: <ratio> (target <= <target>)
# where ratio = real time of <Case>/kavelin / real time of <Case>/baseline, each the median of
# KAV_BENCH_REPETITIONS runs (3 unless set), so one disturbed run on a busy machine does not decide.
# The repetitions of a binary's cases run interleaved in random order, so that a load that comes and
# goes weighs on both sides of a pair alike. A case that sets its own iteration time (UseManualTime: a
# thread's CPU time, a frame-start error) reports that time as its real time, so its ratio compares what
# it measured.
#
# Cases marked "one-thread" in targets.txt run both their sides on the calling thread: they run pinned
# to one core of the set this script was started with (taskset), since the cores of a shared machine
# run the same work at different speeds and one side must not get a faster core than the other.
# Threaded cases (the graph, the GL thread, the rasteriser, the player) run unpinned.
#
# After the whole run, the binary of each case that missed its target runs again, whole (every case of
# it, as in the whole run, so that the case meets the same context), KAV_BENCH_RERUNS times (3 unless
# set); the case's figure is the median of its whole-run ratio and its reruns' ratios. A binary with
# several misses runs again once for all of them. Exits non-zero only when a case misses its target
# by that figure, or did not run.
# Usage: scripts/bench.sh [build-dir] [extra benchmark flags...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
[ -d "$build/bench" ] || { echo "bench: no benchmarks in $build/bench; build first (scripts/build.sh)" >&2; exit 2; }
targets="$root/bench/targets.txt"
reruns=${KAV_BENCH_RERUNS:-3}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$build"

# The first core of the set we were given, for the one-thread cases.
allowed=$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//') || allowed=""
pin_core=${allowed%%[-,]*}
pin() {
  if [ -n "$pin_core" ]; then taskset -c "$pin_core" "$@"; else "$@"; fi
}

one_thread=$(awk '!/^#/ && $3 == "one-thread" { print $1 }' "$targets")

# run_binary BINARY OUTPUT-STEM FILTER [flags...]: one run of the binary's cases that FILTER selects,
# pinned or not as the cases are marked. FILTER empty means every case.
run_binary() {
  local binary=$1 stem=$2 filter=$3
  shift 3
  local listed pinned="" rest
  listed=$("$binary" --benchmark_list_tests ${filter:+--benchmark_filter="$filter"} 2>/dev/null |
    sed 's|/.*||' | sort -u) || listed=""
  local case
  for case in $listed; do
    grep -qx -- "$case" <<<"$one_thread" && pinned+="${pinned:+|}$case"
  done
  local common=(--benchmark_out_format=json
    --benchmark_repetitions="${KAV_BENCH_REPETITIONS:-3}" --benchmark_report_aggregates_only=true
    --benchmark_enable_random_interleaving=true)
  if [ -n "$pinned" ]; then
    pin "$binary" "${common[@]}" --benchmark_out="$stem.pinned.json" \
      --benchmark_filter="^($pinned)/" "$@" >"$stem.pinned.log" 2>&1 || { cat "$stem.pinned.log" >&2; return 1; }
    rest=$(grep -vxE -- "$pinned" <<<"$listed" | paste -sd'|' -) || rest=""
    [ -n "$rest" ] || return 0
    filter="^($rest)/"
  fi
  "$binary" "${common[@]}" --benchmark_out="$stem.json" ${filter:+--benchmark_filter="$filter"} \
    "$@" >"$stem.log" 2>&1 || { cat "$stem.log" >&2; return 1; }
}

# Google Benchmark's JSON puts one field per line: pick name and real_time pairs. Run options
# that Google Benchmark appends to names (/real_time for cases timed in real time, /iterations:N
# for cases with a fixed iteration count, ...) are dropped. With repetitions, only the median
# counts; a single run (KAV_BENCH_REPETITIONS=1) has no aggregate and counts as it is.
times_of() {
  # A binary without pinned cases writes no .pinned.json: a missing file is no failure.
  { cat "$@" 2>/dev/null || true; } | awk '
  /"name":/      { gsub(/.*"name": "|",$/, ""); gsub(/\/(real_time|manual_time|iterations:[0-9]+|min_time:[0-9.]+s?|repeats:[0-9]+)/, "");
                   keep = 1
                   if ($0 ~ /_median$/) sub(/_median$/, "")
                   else if ($0 ~ /_(mean|stddev|cv)$/) keep = 0
                   name = $0 }
  /"real_time":/ { gsub(/.*"real_time": |,$/, ""); if (keep) print name, $0 }'
}

# ratio_of CASE TIMES: the ratio of the case's two sides, or nothing when one is missing.
ratio_of() {
  local ours floor
  ours=$(awk -v n="$1/kavelin" '$1 == n { print $2; exit }' <<<"$2")
  floor=$(awk -v n="$1/baseline" '$1 == n { print $2; exit }' <<<"$2")
  [ -n "$ours" ] && [ -n "$floor" ] || return 0
  awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.4f", a / b }'
}

holds() { awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; }

for binary in "$build"/bench/bench_*; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  # A binary that fails leaves its cases missing below; the others still run.
  run_binary "$binary" "$out/$name" "" "$@" || echo "bench: $name failed" >&2
done
times=$(times_of "$out"/*.json)

# Which binary holds which case, for the reruns.
declare -A binary_of
for binary in "$build"/bench/bench_*; do
  [ -x "$binary" ] || continue
  for case in $("$binary" --benchmark_list_tests 2>/dev/null | sed 's|/.*||' | sort -u); do
    binary_of[$case]=$binary
  done
done

# median VALUES...: the median of the values (the mean of the middle two of an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ r[NR] = $1 } END { print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
}

# The cases that missed in the whole run, and the binaries that hold them.
declare -A first_ratio
missed=()
declare -A rerun_binaries
while read -r case target _; do
  case "$case" in ''|'#'*) continue ;; esac
  ratio=$(ratio_of "$case" "$times")
  [ -n "$ratio" ] || continue
  first_ratio[$case]=$ratio
  if ! holds "$ratio" "$target" && [ -n "${binary_of[$case]:-}" ] && [ "$reruns" -gt 0 ]; then
    missed+=("$case")
    rerun_binaries[${binary_of[$case]}]=1
  fi
done < "$targets"

# Each such binary runs again whole, reruns times; the times of each rerun are kept apart.
declare -A rerun_times
for binary in "${!rerun_binaries[@]}"; do
  name=$(basename "$binary")
  for k in $(seq "$reruns"); do
    stem="$out/rerun-$name-$k"
    run_binary "$binary" "$stem" "" "$@" || echo "bench: $name failed in rerun $k" >&2
    rerun_times[$name/$k]=$(times_of "$stem".json "$stem".pinned.json)
  done
done

status=0
while read -r case target _; do
  case "$case" in ''|'#'*) continue ;; esac
  ratio=${first_ratio[$case]:-}
  if [ -z "$ratio" ]; then
    echo "$case: missing (target <= $target)"
    status=1
    continue
  fi
  if [[ " ${missed[*]} " == *" $case "* ]]; then
    name=$(basename "${binary_of[$case]}")
    ratios=("$ratio")
    for k in $(seq "$reruns"); do
      again=$(ratio_of "$case" "${rerun_times[$name/$k]:-}")
      [ -n "$again" ] && ratios+=("$again")
    done
    figure=$(median "${ratios[@]}")
    echo "$case: $(printf '%.2f' "$figure") (target <= $target; $(printf '%.2f' "$ratio") in the whole run," \
      "median with $((${#ratios[@]} - 1)) reruns of $name)"
    holds "$figure" "$target" || status=1
    continue
  fi
  echo "$case: $(printf '%.2f' "$ratio") (target <= $target)"
  holds "$ratio" "$target" || status=1
done < "$targets"
exit $status
