#!/usr/bin/env bash
# Builds encode and decode in several ways (compilers, optimisation levels,
# operation counting on and off, sanitizers, x86-64-v3, ARM under user-mode
# emulation), runs some of them again on each instruction set of the fast
# paths, and checks that every build turns the same inputs into
# byte-identical bitstreams and PCM: every generated test
# signal and the bundled speech sample at several bit rates in both syntaxes,
# plus damaged and arbitrary bitstreams for the decoder; and the frames of the
# tuned encoder (written by tools/encoder_report) with their decoded output.
#   scripts/determinism.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=$top/build/determinism

# name  compiler  flags (_ for a blank)  options
variants=(
  "gcc-O0           g++      -O0 -DWBMLT_COUNT_OPS=ON"
  "gcc-O2           g++      -O2 -DWBMLT_COUNT_OPS=ON"
  "gcc-O3           g++      -O3 -DWBMLT_COUNT_OPS=ON"
  "gcc-O2-nocount   g++      -O2 -DWBMLT_COUNT_OPS=OFF"
  "gcc-O3-nocount   g++      -O3 -DWBMLT_COUNT_OPS=OFF"
  "gcc-O3-native    g++      -O3_-march=native -DWBMLT_COUNT_OPS=OFF"
  "gcc-O3-v3        g++      -O3_-march=x86-64-v3 -DWBMLT_COUNT_OPS=OFF"
  "clang-O2         clang++  -O2 -DWBMLT_COUNT_OPS=ON"
  "clang-O3-nocount clang++  -O3 -DWBMLT_COUNT_OPS=OFF"
  "gcc-sanitize     g++      -O1 -DWBMLT_COUNT_OPS=ON -DWBMLT_SANITIZE=address,undefined"
  "arm64-O3         aarch64-linux-gnu-g++ -O3 -DWBMLT_COUNT_OPS=OFF -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64"
)
rates=(16000 23200 24000 32000)
# Builds run again with their fast paths on one instruction set (WBMLT_SIMD):
# the portable code, and each vector one (a processor without it runs the
# portable code again).
# build  target
target_runs=(
  "gcc-O2           portable"
  "gcc-O3-nocount   portable"
  "gcc-O3-nocount   avx2"
  "gcc-O3-native    portable"
  "clang-O3-nocount portable"
  "gcc-sanitize     portable"
)

"$top/scripts/install_deps.sh"
rm -rf "$root"
mkdir -p "$root/inputs"

build_variant() {
  local name=$1 cxx=$2 flags=${3//_/ }
  shift 3
  local cc=gcc
  [ "$cxx" = clang++ ] && cc=clang
  [[ $cxx == *-g++ ]] && cc=${cxx%g++}gcc
  # A build type of our own: only the flags given here apply.
  cmake -S "$top" -B "$root/$name" -DCMAKE_BUILD_TYPE=Determinism -DCMAKE_C_COMPILER=$cc \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=OFF "$@" >"$root/$name.build.log" 2>&1
  cmake --build "$root/$name" -j2 --target encode decode make_signal encoder_report >>"$root/$name.build.log" 2>&1
}

# Every output of one build (on the instruction set WBMLT_SIMD names, if
# given), then the checksums of all of them in NAME.sums.
run_variant() {
  local name=$1 bin=$root/${1%@*} out=$root/$1.out
  if [[ $name == *@* ]]; then export WBMLT_SIMD=${name#*@}; else unset WBMLT_SIMD; fi
  # The ARM build's programs and tools run under user-mode emulation.
  local run=()
  [[ $name == arm64* ]] && run=(env QEMU_LD_PREFIX=/usr/aarch64-linux-gnu qemu-aarch64)
  mkdir -p "$out"
  local input base rate syntax
  for input in "$root"/inputs/*.raw; do
    base=$(basename "$input" .raw)
    for rate in "${rates[@]}"; do
      for syntax in 0 1; do
        "${run[@]}" "$bin/programs/encode" $syntax "$input" "$out/$base.$rate.$syntax.bit" $rate >/dev/null
        "${run[@]}" "$bin/programs/decode" $syntax "$out/$base.$rate.$syntax.bit" "$out/$base.$rate.$syntax.pcm" $rate >/dev/null
      done
    done
  done
  for input in "$root"/inputs/*.bit; do
    base=$(basename "$input" .bit)
    for rate in "${rates[@]}"; do
      for syntax in 0 1; do
        "${run[@]}" "$bin/programs/decode" $syntax "$input" "$out/$base.$rate.$syntax.pcm" $rate >/dev/null
      done
    done
  done
  local rate_list
  rate_list=$(IFS=,; echo "${rates[*]}")
  "${run[@]}" "$bin/tools/encoder_report" --encoders tuned --rates "$rate_list" --jobs 2 --write "$out" "$root/inputs" >/dev/null
  (cd "$out" && sha256sum -- * >"$root/$name.sums")
}

start=$SECONDS
pids=()
for v in "${variants[@]}"; do
  # shellcheck disable=SC2086
  build_variant $v &
  pids+=($!)
done
failed=0
for i in "${!variants[@]}"; do
  if ! wait "${pids[$i]}"; then
    read -r name _ <<<"${variants[$i]}"
    echo "build $name failed:"
    tail -20 "$root/$name.build.log"
    failed=1
  fi
done
[ $failed = 0 ] || exit 1
echo "built ${#variants[@]} variants in $((SECONDS - start)) s"

# Inputs, made by the first build: every test signal for 2 s and the speech
# sample; for the decoder alone, noise read as a bitstream and a soft-bit
# stream with damaged frames.
read -r ref _ <<<"${variants[0]}"
# make_signal without arguments lists its signals (and ends with status 1).
signals=$( ("$root/$ref/tools/make_signal" 2>&1 || true) | sed -n 's/^signals: //p')
[ -n "$signals" ] || { echo "make_signal lists no signals"; exit 1; }
for s in $signals; do
  "$root/$ref/tools/make_signal" "$s" 2 "$root/inputs/$s.raw"
done
cp "$top/samples/speech.raw" "$root/inputs/speech.raw"
cp "$root/inputs/noise_full.raw" "$root/inputs/noise_as_stream.bit"
"$root/$ref/programs/encode" 1 "$top/samples/speech.raw" "$root/inputs/damaged.bit" 16000 >/dev/null
for offset in 1288 6440 6442 9000 20000 20001 51522; do  # headers, bit words, odd bytes
  printf '\x00' | dd of="$root/inputs/damaged.bit" bs=1 seek=$offset conv=notrunc status=none
done

runs=()
for v in "${variants[@]}"; do
  read -r name _ <<<"$v"
  runs+=("$name")
done
for r in "${target_runs[@]}"; do
  read -r name target <<<"$r"
  runs+=("$name@$target")
done
start=$SECONDS
pids=()
for name in "${runs[@]}"; do
  run_variant "$name" &
  pids+=($!)
done
for i in "${!runs[@]}"; do
  wait "${pids[$i]}" || { echo "run ${runs[$i]} failed"; failed=1; }
done
[ $failed = 0 ] || exit 1
files=$(wc -l <"$root/$ref.sums")
echo "ran ${#runs[@]} runs of the builds on $(ls "$root/inputs" | wc -l) inputs ($files output files each) in $((SECONDS - start)) s"

for name in "${runs[@]}"; do
  if cmp -s "$root/$ref.sums" "$root/$name.sums"; then
    echo "$name: identical to $ref"
  else
    echo "$name: DIFFERS from $ref:"
    diff "$root/$ref.sums" "$root/$name.sums" | sed -n 's/^> [0-9a-f]*  /  /p' | head -20
    failed=1
  fi
done
exit $failed
