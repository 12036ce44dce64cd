#!/usr/bin/env bash
# Speed of wbmlt against libopus, counting on against off, weighted
# operations per frame, and peak memory of the two programs.
#   bench/peer/run.sh CORPUS_DIR [WORK_DIR]
# CORPUS_DIR holds 16 kHz mono s16le .raw files under folders named speech
# and music; the first file of each kind (in sorted path order) is used.
# Not part of the default build: it builds wbmlt twice (counting off and
# on) into WORK_DIR (default build/peer), installs each, builds the harness
# against the installed library and the system's libopus, and runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${1:?usage: bench/peer/run.sh CORPUS_DIR [WORK_DIR]}
work=${2:-$top/build/peer}
passes=${PEER_PASSES:-5}
mkdir -p "$work"
work=$(cd "$work" && pwd)

missing=()
for p in cmake g++ pkg-config libopus-dev time; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

speech=$(find "$corpus" -type f -name '*.raw' -path '*speech*' | sort | head -n 1)
music=$(find "$corpus" -type f -name '*.raw' -path '*music*' | sort | head -n 1)
[ -n "$speech" ] && [ -n "$music" ] || { echo "no speech or music .raw file under $corpus" >&2; exit 1; }

for mode in off on; do
  flag=$([ $mode = on ] && echo ON || echo OFF)
  cmake -S "$top" -B "$work/wbmlt-$mode" -DCMAKE_BUILD_TYPE=Release -DWBMLT_COUNT_OPS=$flag \
        -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$work/wbmlt-$mode" -j"$(nproc)" >/dev/null
  rm -rf "$work/prefix-$mode"
  cmake --install "$work/wbmlt-$mode" --prefix "$work/prefix-$mode" >/dev/null
  cmake -S "$top/bench/peer" -B "$work/harness-$mode" -DCMAKE_PREFIX_PATH="$work/prefix-$mode" >/dev/null
  cmake --build "$work/harness-$mode" >/dev/null
done

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "speech: $speech ($(( $(stat -c %s "$speech") / 640 )) frames)"
echo "music:  $music ($(( $(stat -c %s "$music") / 640 )) frames)"
echo
echo "== counting off: wbmlt against Opus =="
"$work/harness-off/peer_bench" --passes "$passes" speech="$speech" music="$music" | tee "$work/off.txt"
echo
echo "== counting on: wbmlt only =="
"$work/harness-on/peer_bench" --wbmlt-only --passes "$passes" speech="$speech" music="$music" | tee "$work/on.txt"
echo
echo "== counting on / off, weighted operations per frame, ns per operation (counting off) =="
for input in speech music; do
  file=$([ $input = speech ] && echo "$speech" || echo "$music")
  for rate in 24000 32000; do
    report=$("$work/prefix-on/bin/wbmlt-complexity" 0 "$rate" "$file" 2>&1 >/dev/null)
    enc_wmops=$(echo "$report" | sed -n 's/^encoder  Average WMOPS=\([0-9.]*\).*/\1/p')
    dec_wmops=$(echo "$report" | sed -n 's/^decoder  Average WMOPS=\([0-9.]*\).*/\1/p')
    awk -v input=$input -v rate=$rate -v ew="$enc_wmops" -v dw="$dec_wmops" '
      FNR == 1 { file++ }
      $1 == input && $2 == rate { enc[file] = $4; dec[file] = (file == 1 ? $9 : $5) }
      END {
        eops = ew * 20000; dops = dw * 20000;
        printf "%-6s %5d  encode: on/off %.2f, %.0f ops/frame (%.2f WMOPS), %.2f ns/op" \
               "   decode: on/off %.2f, %.0f ops/frame (%.2f WMOPS), %.2f ns/op\n",
               input, rate, enc[2] / enc[1], eops, ew, enc[1] * 1000 / eops,
               dec[2] / dec[1], dops, dw, dec[1] * 1000 / dops
      }' "$work/off.txt" "$work/on.txt"
  done
done
echo
echo "== peak memory of the programs (counting off, speech, 24000 bit/s) =="
for program in encode decode; do
  if [ $program = encode ]; then args=(0 "$speech" "$work/speech.bit" 24000); else args=(0 "$work/speech.bit" "$work/speech.pcm" 24000); fi
  rss=$(/usr/bin/time -v "$work/prefix-off/bin/$program" "${args[@]}" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  echo "$program: maximum resident set size $rss kB"
done
