#!/usr/bin/env bash
# Regenerates every generated file of the tree from its generator, the one
# list of them:
#   mlt/transform_tables.h             tools/make_mlt_tables (formulas of support/mlt_formulas.h)
#   mlt/offset_tables.h                tools/offset_search --seed 1
#   encoder/masking_tables.h           tools/make_masking_tables
#   common/code_tables_data.h          tools/design_tables.py design (from tools/design_tables_corpus_counts.txt)
#   tools/design_tables_model_counts.txt  tools/design_tables.py model
#   tests/fuzz/corpus/                 tests/fuzz/make_seeds.py (from the encoder's output)
# tools/design_tables_corpus_counts.txt is measured on recorded audio by
# tools/train_tables.sh (docs/TABLES.md), which needs the corpus; it is the
# input of the code tables, not regenerated here.
#
#   scripts/regenerate.sh [--check] [BUILD_DIR]
# Without BUILD_DIR the tools are built in build/regenerate. --check writes
# into a scratch directory instead and compares with the committed files:
# status 1 and the differing files when any differs (the generated-files
# test runs this).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
if [ $# -gt 0 ]; then
  build=$(cd "$1" && pwd)
else
  build=$top/build/regenerate
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target make_mlt_tables offset_search make_masking_tables encode make_signal >/dev/null
fi

out=$top
if [ $check = 1 ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  mkdir -p "$out/mlt" "$out/common" "$out/encoder" "$out/tests/fuzz/corpus"
fi

cd "$top"  # the generators name their inputs relative to the top
"$build/tools/make_mlt_tables" >"$out/mlt/transform_tables.h"
"$build/tools/offset_search" --seed 1 >"$out/mlt/offset_tables.h" 2>/dev/null
"$build/tools/make_masking_tables" >"$out/encoder/masking_tables.h"
python3 tools/design_tables.py design tools/design_tables_corpus_counts.txt --out "$out/common/code_tables_data.h"
python3 tests/fuzz/make_seeds.py "$build" "$out/tests/fuzz/corpus"
if [ $check = 0 ]; then
  python3 tools/design_tables.py model --out tools/design_tables_model_counts.txt
  exit 0
fi

status=0
for f in mlt/transform_tables.h mlt/offset_tables.h encoder/masking_tables.h common/code_tables_data.h; do
  cmp -s "$out/$f" "$top/$f" || { echo "differs from its generator: $f"; status=1; }
done
# The model is floating point: its check allows one part in a million for
# mathematical libraries that round differently.
python3 tools/design_tables.py model --check tools/design_tables_model_counts.txt ||
  { echo "differs from its generator: tools/design_tables_model_counts.txt"; status=1; }
diff -rq "$out/tests/fuzz/corpus" "$top/tests/fuzz/corpus" || status=1
exit $status
