#!/usr/bin/env bash
# Cost of operation counting: builds the benchmarks twice (Release, no tests),
# with counting on (build/bench-count) and off (build/bench-nocount), runs
# one benchmark binary from both, and prints both results and a summary of
# the time per operator call.
#
# usage: bench/compare_counting.sh [BENCH [BENCHMARK_ARGS...]]
#   BENCH defaults to bench_basic_op; BENCHMARK_ARGS default to ten
#   repetitions, reporting their aggregates only.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-bench_basic_op}
[ $# -gt 0 ] && shift
[ $# -eq 0 ] && set -- --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

for mode in count nocount; do
  flag=ON
  [ "$mode" = nocount ] && flag=OFF
  cmake -S "$root" -B "$root/build/bench-$mode" -DCMAKE_BUILD_TYPE=Release \
    -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=ON -DWBMLT_COUNT_OPS=$flag >/dev/null
  cmake --build "$root/build/bench-$mode" --target "$bench" -j"$(nproc)" >/dev/null
done

for mode in count nocount; do
  label=on
  [ "$mode" = nocount ] && label=off
  echo "== counting $label: $bench"
  "$root/build/bench-$mode/bench/$bench" "$@" \
    --benchmark_out="$root/build/bench-$mode/$bench.csv" --benchmark_out_format=csv
  echo
done

# Summary: nanoseconds per operator call (the time/op counter; with
# repetitions, the fastest one where the benchmark reports a "min", else the
# median), counting on against counting off.
echo "== time per operator call, ns"
awk -F, '
  FNR == 1 { file++ }
  /^name,/ { for (i = 1; i <= NF; i++) if ($i == "\"time/op\"") col = i; next }
  col && /^"/ {
    name = $1; gsub(/"/, "", name)
    kind = "plain"
    if (name ~ /_min$/) kind = "min"
    else if (name ~ /_median$/) kind = "median"
    else if (name ~ /_(mean|stddev|cv)$/) next
    sub(/_(min|median)$/, "", name)
    if (!(name in seen)) { seen[name] = 1; order[++n] = name }
    t[file, name, kind] = $col * 1e9
  }
  function pick(f, b) {
    if ((f, b, "min") in t) return t[f, b, "min"]
    if ((f, b, "median") in t) return t[f, b, "median"]
    return t[f, b, "plain"]
  }
  END {
    printf "%-34s %10s %10s %8s\n", "benchmark", "on", "off", "on/off"
    for (k = 1; k <= n; k++) {
      b = order[k]; on = pick(1, b); off = pick(2, b)
      printf "%-34s %10.3f %10.3f %8.2f\n", b, on, off, off ? on / off : 0
    }
  }' "$root/build/bench-count/$bench.csv" "$root/build/bench-nocount/$bench.csv"
