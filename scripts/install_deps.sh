#!/usr/bin/env bash
# Installs the build dependencies that a fresh machine lacks (Debian, as root).
set -euo pipefail
packages=(cmake g++ libgtest-dev libbenchmark-dev)
# clang with its libFuzzer and sanitizer run-times: fuzzing and the clang build
# of the determinism check.
packages+=(clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
