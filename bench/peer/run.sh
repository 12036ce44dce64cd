#!/usr/bin/env bash
# Speed of wbmlt against libopus and of counting on against off: two runs of
# the peer benchmark (bench/peer/peer_bench.cpp), each one process pinned to
# one CPU with every configuration's rounds interleaved, then the spread of
# the two runs; weighted operations per frame; peak memory of the programs.
#   bench/peer/run.sh CORPUS_DIR [WORK_DIR]
# CORPUS_DIR holds 16 kHz mono s16le .raw files under folders named speech
# and music; the first file of each kind (in sorted path order) is used.
# PEER_ROUNDS (default 21) sets the rounds of a run, PEER_CPU (default the
# last CPU) the CPU. Not part of the default build: it builds wbmlt twice
# (counting off, and counting on with its namespace renamed) into WORK_DIR
# (default build/peer) and the harness against both and the system's libopus.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${1:?usage: bench/peer/run.sh CORPUS_DIR [WORK_DIR]}
work=${2:-$top/build/peer}
rounds=${PEER_ROUNDS:-21}
cpu=${PEER_CPU:-$(($(nproc) - 1))}
mkdir -p "$work"
work=$(cd "$work" && pwd)

missing=()
for p in cmake g++ pkg-config libopus-dev time util-linux; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

speech=$(find "$corpus" -type f -name '*.raw' -path '*speech*' | sort | head -n 1)
music=$(find "$corpus" -type f -name '*.raw' -path '*music*' | sort | head -n 1)
[ -n "$speech" ] && [ -n "$music" ] || { echo "no speech or music .raw file under $corpus" >&2; exit 1; }

jobs=$(($(nproc) < 8 ? $(nproc) : 8))
cmake -S "$top" -B "$work/wbmlt-plain" -DCMAKE_BUILD_TYPE=Release -DWBMLT_COUNT_OPS=OFF \
      -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/wbmlt-plain" -j"$jobs" --target wbmlt encode decode >/dev/null
cmake -S "$top" -B "$work/wbmlt-counting" -DCMAKE_BUILD_TYPE=Release -DWBMLT_COUNT_OPS=ON \
      -DCMAKE_CXX_FLAGS=-Dwbmlt=wbmlt_counting -DWBMLT_BUILD_TESTS=OFF -DWBMLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/wbmlt-counting" -j"$jobs" --target wbmlt wbmlt-complexity >/dev/null
cmake -S "$top/bench/peer" -B "$work/harness" -DWBMLT_INCLUDE_DIR="$top/include;$work/wbmlt-plain/include" \
      -DWBMLT_PLAIN_DIR="$work/wbmlt-plain" -DWBMLT_COUNTING_DIR="$work/wbmlt-counting" >/dev/null
cmake --build "$work/harness" >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), runs pinned to CPU $cpu"
echo "speech: $speech ($(($(stat -c %s "$speech") / 640)) frames)"
echo "music:  $music ($(($(stat -c %s "$music") / 640)) frames)"
for run in 1 2; do
  echo
  echo "== run $run (load before: $(cut -d' ' -f1-3 /proc/loadavg)) =="
  taskset -c "$cpu" "$work/harness/peer_bench" --rounds "$rounds" speech="$speech" music="$music" \
    | tee "$work/run$run.txt" | grep -v '^ratio '
  echo "(load after: $(cut -d' ' -f1-3 /proc/loadavg))"
done

echo
echo "== the two runs: range of the two medians, and the lowest and highest round of both =="
printf '%-8s %6s  %-26s %-26s %-26s %-26s %-26s\n' input rate "x enc (Opus c0)" "x dec (Opus default)" \
       "x dec (Opus c0 stream)" "enc counting on/off" "dec counting on/off"
awk '$1 == "ratio" {
       key = $2 " " $3; if (!(key in seen)) { seen[key] = 1; keys[++n] = key }
       k = key " " $4
       if (!(k in lo) || $5 < lo[k]) lo[k] = $5; if (!(k in hi) || $5 > hi[k]) hi[k] = $5
       if (!(k in rmin) || $6 < rmin[k]) rmin[k] = $6; if (!(k in rmax) || $7 > rmax[k]) rmax[k] = $7
     }
     END {
       split("x_enc_c0 x_dec x_dec_c0 enc_on_off dec_on_off", names, " ")
       for (i = 1; i <= n; i++) {
         split(keys[i], f, " "); line = sprintf("%-8s %6s ", f[1], f[2])
         for (j = 1; j <= 5; j++) {
           k = keys[i] " " names[j]
           line = line sprintf(" %-26s", sprintf("%.2f-%.2f [%.2f, %.2f]", lo[k], hi[k], rmin[k], rmax[k]))
         }
         print line
       }
     }' "$work/run1.txt" "$work/run2.txt"

echo
echo "== weighted operations per frame (counting build), ns per operation (counting off, median of run 1) =="
for input in speech music; do
  file=$([ $input = speech ] && echo "$speech" || echo "$music")
  for rate in 24000 32000; do
    report=$("$work/wbmlt-counting/programs/wbmlt-complexity" 0 "$rate" "$file" 2>&1 >/dev/null)
    enc_wmops=$(echo "$report" | sed -n 's/^encoder  Average WMOPS=\([0-9.]*\).*/\1/p')
    dec_wmops=$(echo "$report" | sed -n 's/^decoder  Average WMOPS=\([0-9.]*\).*/\1/p')
    awk -v input=$input -v rate=$rate -v ew="$enc_wmops" -v dw="$dec_wmops" '
      $1 == input && $2 == rate && NF == 12 { enc = $4; dec = $8 }
      END {
        eops = ew * 20000; dops = dw * 20000
        printf "%-6s %5d  encode: %.0f ops/frame (%.2f WMOPS), %.3f ns/op   decode: %.0f ops/frame (%.2f WMOPS), %.3f ns/op\n",
               input, rate, eops, ew, enc * 1000 / eops, dops, dw, dec * 1000 / dops
      }' "$work/run1.txt"
  done
done

echo
echo "== peak memory of the programs (counting off, speech, 24000 bit/s) =="
for program in encode decode; do
  if [ $program = encode ]; then args=(0 "$speech" "$work/speech.bit" 24000); else args=(0 "$work/speech.bit" "$work/speech.pcm" 24000); fi
  rss=$(/usr/bin/time -v "$work/wbmlt-plain/programs/$program" "${args[@]}" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  echo "$program: maximum resident set size $rss kB"
done
