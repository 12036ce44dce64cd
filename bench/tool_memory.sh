#!/usr/bin/env bash
# Peak memory of the wbmlt tool on one minute and on one hour of 48 kHz
# stereo audio, side by side: encode (WAV to .wbm), decode (.wbm back to a
# 48 kHz WAV) and roundtrip (WAV to WAV, with and without --plot). The tool
# streams, so the two lengths should need the same memory. Prints a Markdown
# table of the maximum resident set size (/usr/bin/time) and the wall time,
# each run RUNS times (default 2), the figures of every run given.
#   bench/tool_memory.sh [BUILD_DIR]        (default build/release; RUNS=N)
# Needs about 2 GB of disk for the files of the hour, in BUILD_DIR/tool_memory
# (removed at the end).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/release}
runs=${RUNS:-2}

"$top/scripts/install_deps.sh"
# /usr/bin/time measures.
dpkg-query -W -f='${Status}' time 2>/dev/null | grep -q 'install ok installed' ||
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq time
source "$top/scripts/tool_build.sh"
tool_build "$build" tool_memory
# The bundled speech sample (6 s) at 48 kHz stereo, repeated to a minute and
# to an hour: each sample followed by the two that lie a third and two thirds
# of the way to the next one, the same on both channels.
python3 - "$top/samples/speech.raw" "$work" <<'EOF'
import array, struct, sys
speech = array.array("h")
with open(sys.argv[1], "rb") as f:
    speech.frombytes(f.read())
stereo = array.array("h")
for i, a in enumerate(speech):
    b = speech[i + 1] if i + 1 < len(speech) else a
    for k in range(3):
        v = a + (b - a) * k // 3
        stereo.extend((v, v))
sample = stereo.tobytes()
for name, copies in (("minute", 10), ("hour", 600)):
    size = copies * len(sample)
    with open(sys.argv[2] + "/" + name + ".wav", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 48000 * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", size))
        for _ in range(copies):
            f.write(sample)
EOF

# "KB seconds" of one run.
measure() { /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null && cat "$work/time"; }

echo "| command | 1 minute: peak RSS, time | 1 hour: peak RSS, time |"
echo "|---|---|---|"
row() {
  local name=$1
  shift
  local cells=()
  for length in minute hour; do
    local figures=()
    for ((r = 0; r < runs; ++r)); do
      read -r kb seconds < <(measure "${@//LEN/$work/$length}")
      figures+=("$(awk -v k="$kb" -v s="$seconds" 'BEGIN { printf "%.1f MB %.2f s", k / 1024, s }')")
    done
    local joined
    joined=$(printf '%s; ' "${figures[@]}")
    cells+=("${joined%; }")
  done
  echo "| $name | ${cells[0]} | ${cells[1]} |"
}
row "encode (WAV to .wbm)" "$tool" encode LEN.wav LEN.wbm -q
row "decode (.wbm to 48 kHz WAV)" "$tool" decode LEN.wbm LEN.decoded.wav --rate source -q
row "roundtrip (WAV to WAV)" "$tool" roundtrip LEN.wav LEN.roundtrip.wav -q
row "roundtrip --plot" "$tool" roundtrip LEN.wav LEN.roundtrip.wav --plot LEN.png -q
echo
echo "input: 48 kHz stereo 16-bit WAV, $(stat -c %s "$work/minute.wav") and $(stat -c %s "$work/hour.wav") bytes"
