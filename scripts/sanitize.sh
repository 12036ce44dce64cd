#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (any finding stops the test that made it) and runs it with ctest.
#   scripts/sanitize.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/sanitize

"$top/scripts/install_deps.sh"
# Warnings are the main build's business: g++ warns falsely under the
# sanitizers (maybe-uninitialized inside the standard library), so they do
# not stop this build.
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWBMLT_WERROR=OFF \
  -DWBMLT_SANITIZE=address,undefined -DWBMLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
