#!/usr/bin/env bash
# Installs the Python package from the checkout with pip into a fresh virtual
# environment of Debian's Python (/usr/bin/python3, which sees Debian's
# numpy, pybind11, setuptools and pytest; no package index is used), then
# runs its tests against the C++ programs of a build, and the check that one
# second of a tone codes and decodes exactly as the C++ library does.
#   scripts/python_test.sh [PROGRAMS_DIR]      (default build/test/programs)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
programs=$(cd "${1:-$top/build/test/programs}" && pwd)
venv=$top/build/python-venv

"$top/scripts/install_deps.sh"
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --no-build-isolation --no-index --quiet "$top/python"
# From outside the checkout, so that the installed package is the one imported.
cd "$venv"
WBMLT_PROGRAMS=$programs WBMLT_REQUIRE_PROGRAMS=1 "$venv/bin/python" -m pytest -q -p no:cacheprovider "$top/python/tests"
tone=$(mktemp -d)
trap 'rm -rf "$tone"' EXIT
"$venv/bin/python" -c "
import sys, wbmlt, numpy
t = (12000 * numpy.sin(2 * numpy.pi * 440 * numpy.arange(16000) / 16000)).astype(numpy.int16)
padded = numpy.concatenate([t, numpy.zeros(320, numpy.int16)])
padded.astype('<i2').tofile(sys.argv[1] + '/tone.pcm')
data = wbmlt.encode(t, 24000)
open(sys.argv[1] + '/python.bit', 'wb').write(numpy.frombuffer(data, '>i2').astype('<i2').tobytes())
wbmlt.decode(data, 24000).astype('<i2').tofile(sys.argv[1] + '/python.pcm')
" "$tone"
"$programs/encode" 0 "$tone/tone.pcm" "$tone/cpp.bit" 24000 >/dev/null
"$programs/decode" 0 "$tone/cpp.bit" "$tone/cpp.pcm" 24000 >/dev/null
tail -c +641 "$tone/cpp.pcm" >"$tone/cpp_aligned.pcm"
cmp "$tone/python.bit" "$tone/cpp.bit"
cmp "$tone/python.pcm" "$tone/cpp_aligned.pcm"
echo "python: one second of a 440 Hz tone codes and decodes exactly as the C++ library"
