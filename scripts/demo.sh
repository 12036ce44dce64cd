#!/usr/bin/env bash
# Builds the codec and runs the main job: encode the bundled speech sample,
# decode it again, and report sizes, bit rate and the round-trip SNR.
#   scripts/demo.sh [BIT_RATE] [INPUT.raw]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rate=${1:-24000}
input=${2:-$top/samples/speech.raw}
build=$top/build/release
out=$top/build/demo

"$top/scripts/install_deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target encode decode snr >/dev/null

mkdir -p "$out"
"$build/programs/encode" 0 "$input" "$out/speech.bit" "$rate"
"$build/programs/decode" 0 "$out/speech.bit" "$out/speech.out.raw" "$rate"

in_bytes=$(stat -c %s "$input")
bit_bytes=$(stat -c %s "$out/speech.bit")
out_bytes=$(stat -c %s "$out/speech.out.raw")
frames=$((in_bytes / 640))
echo "input:     $input ($in_bytes bytes, $frames frames of 20 ms, $(awk "BEGIN{printf \"%.2f\", $in_bytes/32000}") s)"
echo "bitstream: $out/speech.bit ($bit_bytes bytes, $(awk "BEGIN{printf \"%.0f\", $bit_bytes*8/($frames*0.02)}") bit/s)"
echo "decoded:   $out/speech.out.raw ($out_bytes bytes)"
"$build/tools/snr" "$input" "$out/speech.out.raw" 320
echo "listen:    sox -t raw -r 16000 -e signed -b 16 -c 1 $out/speech.out.raw $out/speech.out.wav"
