#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, with
# operation counting on and off; then the Python package (pip install from
# the checkout, its tests), the WebAssembly build with its node and browser
# tests, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# a bounded run of every fuzz target, and the check that every kind of build
# gives the same bits and samples.
#   scripts/test.sh                      (WBMLT_FUZZ_SECONDS, default 60 s per target;
#                                         WBMLT_SMALL_FRAMES_STEP, default every 16th value
#                                         of word 0: scripts/fuzz.sh alone takes them all)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/test

"$top/scripts/install_deps.sh" web
step() { echo; echo "=== $1 ($(date -u +%H:%M:%S))"; }

# suite BUILD_DIR [CMAKE_OPTION ...]: builds with warnings as errors and
# runs every test.
suite() {
  cmake -S "$top" -B "$1" -DCMAKE_BUILD_TYPE=Release -DWBMLT_WERROR=ON "${@:2}" >/dev/null
  cmake --build "$1" -j"$(nproc)"
  ctest --test-dir "$1" --output-on-failure -j"$(nproc)"
}

step "main suite"
suite "$build"

step "main suite with operation counting off"
# Some tests run only in such a build (a program that refuses to report
# counts it does not have); every other one must pass in both.
suite "$top/build/test-nocount" -DWBMLT_COUNT_OPS=OFF -DWBMLT_BUILD_BENCH=OFF

step "Python package"
"$top/scripts/python_test.sh" "$build/programs"

step "WebAssembly build, node and browser tests"
# The tests compare with the native programs of the main suite's build.
(cd "$top/web" && npm ci --no-audit --no-fund && WBMLT_NATIVE_BUILD=$build npm test)

step "sanitizer suite"
"$top/scripts/sanitize.sh"

step "fuzzing"
WBMLT_SMALL_FRAMES_STEP=${WBMLT_SMALL_FRAMES_STEP:-16} "$top/scripts/fuzz.sh" "${WBMLT_FUZZ_SECONDS:-60}"

step "determinism across builds"
"$top/scripts/determinism.sh"

step "done in ${SECONDS} s"
