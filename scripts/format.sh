#!/usr/bin/env bash
# Formats every C and C++ source of the tree, and the JavaScript of web/, with
# clang-format (.clang-format), except the generated tables, which keep their
# generators' layout.
#   scripts/format.sh           format in place
#   scripts/format.sh --check   list the files that are not formatted, exit 1 if any
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
generated=(common/code_tables_data.h encoder/masking_tables.h mlt/offset_tables.h mlt/transform_tables.h)
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 'web/*.js' 'web/*.mjs' | grep -v -x -F "${generated[@]/#/-e}")
if [ "${1:-}" = --check ]; then
  bad=0
  for f in "${files[@]}"; do
    clang-format "$f" | cmp -s - "$f" || { echo "not formatted: $f"; bad=1; }
  done
  exit $bad
fi
clang-format -i "${files[@]}"
