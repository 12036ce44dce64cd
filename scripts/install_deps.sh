#!/usr/bin/env bash
# Installs the build dependencies that a fresh machine lacks (Debian, as root).
#   scripts/install_deps.sh        the codec, the programs, the tools, the tests
#   scripts/install_deps.sh web    and the WebAssembly build and its browser test
set -euo pipefail
packages=(cmake g++ libgtest-dev libbenchmark-dev)
# clang with its libFuzzer and sanitizer run-times: fuzzing and the clang build
# of the determinism check.
packages+=(clang libclang-rt-dev)
# The ARM build of the determinism check: a cross compiler and user-mode
# emulation to run its programs.
packages+=(g++-aarch64-linux-gnu qemu-user)
# The wbmlt tool: audio files, resampling, spectrograms, PNG pictures.
packages+=(pkg-config libsndfile1-dev libsoxr-dev libfftw3-dev libpng-dev zlib1g-dev)
# The Python package (python/): Debian's Python with numpy and pybind11, pip
# in a virtual environment, pytest.
packages+=(python3-dev python3-venv python3-numpy python3-pybind11 python3-setuptools python3-pytest)
# web/: emscripten for the WebAssembly build, Chromium for the browser test,
# node and npm where the machine has none.
if [ "${1:-}" = web ]; then
  packages+=(emscripten chromium)
  command -v npm >/dev/null || packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  # Installed, not merely known (a removed package keeps a status entry).
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
fi
