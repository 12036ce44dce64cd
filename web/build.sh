#!/usr/bin/env bash
# Builds what the page and its tests need:
#   site/wbmlt_core.{js,wasm}        the codec in WebAssembly (emscripten, -O3)
#   site/wbmlt_core_simd.{js,wasm}   the same with 128-bit SIMD instructions
#   build/web-native/                the native programs the tests compare with
#                                    (WBMLT_NATIVE_BUILD: another native build folder)
# The build folders are under the repository's build/.
#   web/build.sh [wasm|native]                  (default: both)
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$web/.." && pwd)
jobs=$(nproc)
((jobs > 8)) && jobs=8
what=${1:-all}

if [[ $what == all || $what == wasm ]]; then
  if ! command -v emcmake >/dev/null; then
    echo "web/build.sh: emscripten is missing (Debian: apt-get install emscripten)" >&2
    exit 1
  fi
  # Emscripten's JavaScript optimizer needs acorn, which Debian installs
  # in /usr/share/nodejs; a node that is not Debian's does not look there.
  export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
  for simd in OFF ON; do
    folder=$top/build/wasm
    [[ $simd == ON ]] && folder+=-simd
    emcmake cmake -S "$web" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DWBMLT_WERROR=ON -DWBMLT_WASM_SIMD=$simd >/dev/null
    cmake --build "$folder" -j"$jobs"
  done
fi

if [[ $what == all || $what == native ]]; then
  native=${WBMLT_NATIVE_BUILD:-$top/build/web-native}
  if [[ ! -f $native/CMakeCache.txt ]]; then
    cmake -S "$top" -B "$native" -DCMAKE_BUILD_TYPE=Release -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=OFF \
      -DWBMLT_COUNT_OPS=OFF >/dev/null
  fi
  cmake --build "$native" -j"$jobs" --target encode decode make_signal wbmlt_cli wbmlt
fi
