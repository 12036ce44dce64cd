#!/usr/bin/env bash
# Many streams on many threads: builds bench_throughput with operation
# counting off and on (in build/bench-nocount and build/bench-count, as
# compare_counting.sh does) and runs the two one after the other, twice
# (off, on, off, on), so that each build's figures come with their spread.
#
# usage: bench/throughput.sh [BENCH_THROUGHPUT_ARGS...]
#   for example: bench/throughput.sh --rounds 15 --passes 4 speech.raw
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

for mode in nocount count; do
  flag=ON
  [ "$mode" = nocount ] && flag=OFF
  cmake -S "$root" -B "$root/build/bench-$mode" -DCMAKE_BUILD_TYPE=Release \
    -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=ON -DWBMLT_COUNT_OPS=$flag >/dev/null
  cmake --build "$root/build/bench-$mode" --target bench_throughput -j6 >/dev/null
done

for run in 1 2; do
  for mode in nocount count; do
    label=on
    [ "$mode" = nocount ] && label=off
    echo "== run $run, counting $label"
    "$root/build/bench-$mode/bench/bench_throughput" "$@"
    echo
  done
done
