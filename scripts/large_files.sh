#!/usr/bin/env bash
# encode and decode on files past the 32-bit sizes: an input of more than
# 2^32 samples (a sparse file of silence, 8 GiB, with the bundled speech
# sample after it) and outputs of more than 4 GiB. Not part of
# scripts/test.sh: it needs about 9 GB of disk at a time (all removed at the
# end) and takes 20 to 30 minutes.
#   scripts/large_files.sh [BUILD_DIR [WORK_DIR]]    (default build/release, build/large)
# Checks, at 16000 bit/s:
# - encode: the frames of the speech, which start past sample 2^32, are
#   those a short file of one silent frame and the speech gives (the encoder
#   carries one frame of history), every silent frame before them is the
#   same, and the file has one frame per 320 samples;
# - decode to a regular file of more than 8 GiB: its size, and its bytes are
#   those decode writes to a pipe;
# - encode with syntax 1 (an output of more than 4 GiB): its size, and its
#   last frames are those of the short file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
work=${2:-$top/build/large}
encode=$build/programs/encode
decode=$build/programs/decode
speech=$top/samples/speech.raw
rate=16000
frame_bytes=$((rate / 400))   # packed bytes per 20 ms frame
softbit_bytes=$((2 * (rate / 50 + 2)))
for p in "$encode" "$decode"; do
  [ -x "$p" ] || { echo "no $p: build first (cmake -B $build && cmake --build $build)" >&2; exit 1; }
done
mkdir -p "$work"
trap 'rm -f "$work"/big.* "$work"/short.*' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "=== $1 ($(date -u +%H:%M:%S))"; }

# The first whole frame past sample 2^32.
silent_frames=$(((2 ** 32 + 319) / 320))
speech_frames=$(($(stat -c %s "$speech") / 640))
frames=$((silent_frames + speech_frames))
truncate -s $((silent_frames * 640)) "$work/big.raw"
cat "$speech" >>"$work/big.raw"
{ head -c 640 /dev/zero; cat "$speech"; } >"$work/short.raw"
"$encode" 0 "$work/short.raw" "$work/short.bit" $rate >/dev/null
"$encode" 1 "$work/short.raw" "$work/short.soft" $rate >/dev/null
echo "input: $(stat -c %s "$work/big.raw") bytes, $((frames * 320)) samples (2^32 = $((2 ** 32)))"

step "encode, $frames frames"
"$encode" 0 "$work/big.raw" "$work/big.bit" $rate >/dev/null
[ "$(stat -c %s "$work/big.bit")" -eq $((frames * frame_bytes)) ] || fail "encode wrote $(stat -c %s "$work/big.bit") bytes"
cmp <(tail -c $((speech_frames * frame_bytes)) "$work/big.bit") \
  <(tail -c $((speech_frames * frame_bytes)) "$work/short.bit") || fail "the speech frames past 2^32 samples differ"
# Every silent frame is the short file's first: the first is, and each is
# the one before it (the silence compared with itself one frame on).
cmp <(head -c $frame_bytes "$work/big.bit") <(head -c $frame_bytes "$work/short.bit") || fail "the first frame differs"
cmp <(head -c $(((silent_frames - 1) * frame_bytes)) "$work/big.bit") \
  <(head -c $((silent_frames * frame_bytes)) "$work/big.bit" | tail -c +$((frame_bytes + 1))) ||
  fail "a silent frame differs"

step "decode to a file of $((frames * 640)) bytes"
"$decode" 0 "$work/big.bit" "$work/big.out" $rate >/dev/null
[ "$(stat -c %s "$work/big.out")" -eq $((frames * 640)) ] || fail "decode wrote $(stat -c %s "$work/big.out") bytes"
file_sum=$(sha256sum <"$work/big.out")
rm -f "$work/big.out"
step "decode to a pipe"
mkfifo "$work/big.fifo"
sha256sum <"$work/big.fifo" >"$work/big.sum" &
"$decode" 0 "$work/big.bit" "$work/big.fifo" $rate >/dev/null
wait $!
pipe_sum=$(cat "$work/big.sum")
[ "$file_sum" = "$pipe_sum" ] || fail "the decoded file is not what decode writes to a pipe"
rm -f "$work/big.bit"

step "encode with syntax 1 to a file of more than 4 GiB"
# Half the silence keeps the speech past 2^31 samples and the output past
# 4 GiB.
half=$((silent_frames / 2))
truncate -s $((half * 640)) "$work/big.raw"
cat "$speech" >>"$work/big.raw"
"$encode" 1 "$work/big.raw" "$work/big.soft" $rate >/dev/null
size=$(stat -c %s "$work/big.soft")
[ "$size" -eq $(((half + speech_frames) * softbit_bytes)) ] || fail "encode wrote $size bytes"
[ "$size" -gt $((2 ** 32)) ] || fail "the output is not past 4 GiB"
cmp <(tail -c $((speech_frames * softbit_bytes)) "$work/big.soft") \
  <(tail -c $((speech_frames * softbit_bytes)) "$work/short.soft") || fail "the speech frames differ"
echo "large files: ok"
