#!/usr/bin/env bash
# Designs the code tables from recorded audio and reports how well they fit.
#
#   tools/train_tables.sh design CORPUS_DIR [ROUNDS]
#       Starting from the model-based tables, repeats: build the encoder with
#       the current tables, count the symbols it sends on CORPUS_DIR/train at
#       16000 to 32000 bit/s (tools/table_stats), design new tables from
#       those counts (tools/design_tables.py). Rate control reacts to the code
#       lengths, so the counts move with the tables; the rounds stop when a
#       design gives the tables it was measured with, or after ROUNDS rounds
#       (default 8). Writes tools/design_tables_corpus_counts.txt (the counts
#       of the last round) and common/code_tables_data.h (their design).
#
#   tools/train_tables.sh report CORPUS_DIR
#       Judges the model-based tables and the committed ones on
#       CORPUS_DIR/heldout: average code length against the entropy of the
#       held-out symbols, per code and family, then rate control, fill bits
#       and round-trip SNR per kind of material (each subdirectory of
#       heldout/) at 16000, 24000 and 32000 bit/s. Prints Markdown.
#
# CORPUS_DIR holds train/ and heldout/, each with .raw files (16-bit
# little-endian mono PCM, 16000 samples/s), grouped in subdirectories by kind
# of material. Both commands build in a private copy of the source tree
# (under WORK_DIR, default a new temporary directory), so a build of the tree
# itself never sees tables that are half-way through the rounds.
set -euo pipefail

usage() {
  echo "usage: $0 design CORPUS_DIR [ROUNDS]" >&2
  echo "       $0 report CORPUS_DIR" >&2
  exit 1
}

[ $# -ge 2 ] || usage
command=$1
corpus=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=${WORK_DIR:-$(mktemp -d)}
jobs=$(nproc 2>/dev/null || echo 4)
model_counts=tools/design_tables_model_counts.txt
corpus_counts=tools/design_tables_corpus_counts.txt

# A copy of the source tree in $work/$1, configured for the tools only.
make_copy() {
  rm -rf "$work/$1"
  mkdir -p "$work/$1/src"
  (cd "$root" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$work/$1/src" && tar -xf -)
  cmake -S "$work/$1/src" -B "$work/$1/build" -DCMAKE_BUILD_TYPE=Release -DWBMLT_BUILD_TESTS=OFF \
    -DWBMLT_BUILD_BENCH=OFF -DWBMLT_COUNT_OPS=OFF > "$work/$1/cmake.log"
}

build_stats() {
  cmake --build "$work/$1/build" --target table_stats -j "$jobs" > "$work/$1/build.log"
}

case $command in
design)
  [ $# -le 3 ] || usage
  rounds=${3:-8}
  [ -d "$corpus/train" ] || { echo "$0: no train/ in $corpus" >&2; exit 1; }
  make_copy rounds
  src=$work/rounds/src
  python3 "$src/tools/design_tables.py" design "$src/$model_counts"
  round=1
  while :; do
    build_stats rounds
    "$work/rounds/build/tools/table_stats" counts --out "$src/$corpus_counts" "$corpus/train"
    cp "$src/common/code_tables_data.h" "$work/rounds/measured_with.h"
    python3 "$src/tools/design_tables.py" design "$src/$corpus_counts"
    # Each round's counts and design stay in WORK_DIR for inspection.
    cp "$src/$corpus_counts" "$work/rounds/counts_$round.txt"
    cp "$src/common/code_tables_data.h" "$work/rounds/tables_$round.h"
    # Only the tables matter; the header line naming the counts differs in
    # round 1, whose tables came from the model.
    if [ "$(grep -v '^//' "$src/common/code_tables_data.h")" = "$(grep -v '^//' "$work/rounds/measured_with.h")" ]; then
      echo "round $round: the design gives the tables it was measured with" >&2
      break
    fi
    echo "round $round: tables changed" >&2
    if [ "$round" -ge "$rounds" ]; then
      echo "stopped after $rounds rounds without a fixed point" >&2
      break
    fi
    round=$((round + 1))
  done
  cp "$src/$corpus_counts" "$root/$corpus_counts"
  python3 "$root/tools/design_tables.py" design "$root/$corpus_counts"
  echo "wrote $root/$corpus_counts and $root/common/code_tables_data.h" >&2
  ;;
report)
  [ $# -eq 2 ] || usage
  [ -d "$corpus/heldout" ] || { echo "$0: no heldout/ in $corpus" >&2; exit 1; }
  make_copy model
  python3 "$work/model/src/tools/design_tables.py" design "$work/model/src/$model_counts"
  make_copy designed
  for tables in model designed; do
    build_stats $tables
    "$work/$tables/build/tools/table_stats" counts --out "$work/$tables/heldout_counts.txt" "$corpus/heldout"
  done
  groups=$(find "$corpus/heldout" -mindepth 1 -maxdepth 1 -type d | sort)
  for tables in model designed; do
    if [ $tables = model ]; then
      echo "## First tables (from the model)"
    else
      echo "## Designed tables (committed)"
    fi
    echo
    echo "Average code length in bits per symbol on the held-out material (all five bit rates):"
    echo
    python3 "$root/tools/design_tables.py" report "$work/$tables/heldout_counts.txt" \
      --source "$work/$tables/src/common/code_tables_data.h"
    echo
    # shellcheck disable=SC2086
    "$work/$tables/build/tools/table_stats" report $groups
    echo
  done
  ;;
*)
  usage
  ;;
esac
