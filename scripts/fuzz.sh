#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target at the same time for a
# bounded time, starting from its seed corpus in tests/fuzz/corpus/<target>.
# New inputs go to build/fuzz/corpus/<target>, a failing input to
# build/fuzz/artifacts/.
# Beside them, with the same sanitizers, small_frames decodes every small
# frame at every rate (each value of word 0 with the rest zero, each
# single-bit frame, on a fresh decoder and mid-stream: about 2.8 million
# decodes; the normal test suite takes a subset).
#   scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET ...]]    (default 60 s, all targets)
# The targets are those of tests/fuzz/CMakeLists.txt; small_frames runs when
# no target is named, on every value of word 0 unless WBMLT_SMALL_FRAMES_STEP
# asks for every STEP-th one (scripts/test.sh's bounded run does).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
build=$top/build/fuzz

"$top/scripts/install_deps.sh"
# Warnings are the main build's business (g++, -Werror); here they only show.
# Counting is off for speed (it never changes an output, which
# scripts/determinism.sh checks), except for the paths target, which compares
# the fast paths' operation counts with the operators' and so builds with
# counting in a second build directory.
configure() {
  cmake -S "$top" -B "$1" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWBMLT_FUZZ=ON -DWBMLT_COUNT_OPS="$2" -DWBMLT_WERROR=OFF \
    -DWBMLT_BUILD_BENCH=OFF >/dev/null
}
binary() { if [ "$1" = paths ]; then echo "$build-counting/tests/fuzz/fuzz_$1"; else echo "$build/tests/fuzz/fuzz_$1"; fi; }
configure "$build" OFF
small_frames=(); [ ${#targets[@]} -gt 0 ] || small_frames=(small_frames)
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$build/tests/fuzz/targets.txt"
plain=() counting=()
for t in "${targets[@]}"; do
  if [ "$t" = paths ]; then counting+=("fuzz_$t"); else plain+=("fuzz_$t"); fi
done
if [ $((${#plain[@]} + ${#small_frames[@]})) -gt 0 ]; then
  cmake --build "$build" -j"$(nproc)" --target "${plain[@]}" "${small_frames[@]}"
fi
if [ ${#counting[@]} -gt 0 ]; then
  configure "$build-counting" ON
  cmake --build "$build-counting" -j"$(nproc)" --target "${counting[@]}"
fi

mkdir -p "$build/artifacts"
if [ ${#small_frames[@]} -gt 0 ]; then
  "$build/tests/fuzz/small_frames" "${WBMLT_SMALL_FRAMES_STEP:-1}" "$(nproc)" >"$build/small_frames.log" 2>&1 &
  small_frames_pid=$!
fi
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  # Decoding inputs of about 25 frames keeps the runs fast and still makes
  # long runs of good and concealed frames.
  case $t in decode_frame) len=(-max_len=1024) ;; *) len=() ;; esac
  "$(binary "$t")" "${len[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
    "$build/corpus/$t" "$top/tests/fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$build/$t.log" | tail -1 || true)
  echo "fuzz_$t: $result, ${runs:-?} runs in $seconds s, $cov, corpus $(ls "$build/corpus/$t" | wc -l) files"
  if [ $result = FAILED ]; then
    tail -40 "$build/$t.log"
    ls "$build/artifacts/$t-"* 2>/dev/null || true
  fi
done
if [ ${#small_frames[@]} -gt 0 ]; then
  if wait "$small_frames_pid"; then
    echo "small_frames: ok, $(tail -1 "$build/small_frames.log")"
  else
    status=1
    echo "small_frames: FAILED"
    tail -40 "$build/small_frames.log"
  fi
fi
exit $status
