#!/usr/bin/env bash
# Installs the build dependencies that a fresh machine lacks (Debian, as root).
set -euo pipefail
packages=(cmake g++ libgtest-dev libbenchmark-dev)
# clang with its libFuzzer and sanitizer run-times: fuzzing and the clang build
# of the determinism check.
packages+=(clang libclang-rt-dev)
# The wbmlt tool: audio files, resampling, spectrograms, PNG pictures.
packages+=(pkg-config libsndfile1-dev libsoxr-dev libfftw3-dev libpng-dev zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
  # Installed, not merely known (a removed package keeps a status entry).
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
