#!/usr/bin/env bash
# The wbmlt tool past 32-bit counts and past 4 GiB, through the executable,
# on sparse files of silence (too long for the test suite: about ten minutes
# and 9 GB of disk, removed at the end):
# - decode: a packed stream of 13,421,780 frames (4,294,969,280 samples,
#   more than 2^32) to a WAV file, which must be written as RF64 holding
#   every sample, and to raw PCM on standard output, every byte counted;
# - encode: 4,294,967,360 samples of raw PCM (more than 2^32) to a packed
#   stream on standard output, every frame counted.
# Prints what it checked and exits 1 at the first difference.
#   scripts/wbmlt_large.sh [BUILD_DIR]        (default build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}

"$top/scripts/install_deps.sh"
source "$top/scripts/tool_build.sh"
tool_build "$build" wbmlt_large
fail() {
  echo "FAILED: $*"
  exit 1
}

frames=13421780                   # packed frames of 40 bytes at 16000 bit/s
samples=$(((frames - 1) * 320))  # decoded: the codec's delay of one frame removed
in_samples=$((13421773 * 320))   # raw input to encode
in_frames=13421774               # its frames: the last one flushes the delay
truncate -s $((frames * 40)) "$work/silence.bit"
truncate -s $((in_samples * 2)) "$work/silence.raw"

"$tool" decode "$work/silence.bit" "$work/long.wav" -f packed -b 16000 -q &
decode_file=$!
"$tool" decode "$work/silence.bit" - -f packed -b 16000 -t raw -q | wc -c >"$work/decoded_bytes" &
decode_pipe=$!
"$tool" encode "$work/silence.raw" - -f packed -b 24000 -q | wc -c >"$work/coded_bytes" &
encode_pipe=$!
wait $decode_file || fail "decode to a WAV file"
wait $decode_pipe || fail "decode to standard output"
wait $encode_pipe || fail "encode to standard output"

# The WAV: an RF64 file whose 64-bit sizes give every sample.
python3 - "$work/long.wav" "$samples" <<'EOF' || fail "the WAV file"
import struct, sys
path, samples = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    head = f.read(80)
    size = f.seek(0, 2)
assert head[0:4] == b"RF64" and head[8:12] == b"WAVE", head[0:16]
assert head[12:16] == b"ds64", head[12:16]
riff, data, count = struct.unpack("<QQQ", head[20:44])
assert data == 2 * samples, (data, 2 * samples)
assert count == samples, (count, samples)
assert riff == size - 8, (riff, size)
print("long.wav: RF64, %d samples, %d bytes" % (count, size))
EOF
info=$("$tool" info "$work/long.wav")
echo "$info" | grep -q "$(awk -v s="$samples" 'BEGIN { printf "%.3f s", s / 16000 }')" ||
  fail "wbmlt info gives another duration: $info"
[ "$(cat "$work/decoded_bytes")" = $((2 * samples)) ] ||
  fail "raw output of $(cat "$work/decoded_bytes") bytes, not $((2 * samples))"
echo "raw output: $((2 * samples)) bytes"
[ "$(cat "$work/coded_bytes")" = $((in_frames * 60)) ] ||
  fail "coded output of $(cat "$work/coded_bytes") bytes, not $((in_frames * 60))"
echo "coded output: $in_frames frames"
echo "all as expected"
