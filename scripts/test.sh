#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/test

"$top/scripts/install_deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWBMLT_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
