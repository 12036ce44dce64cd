"""Builds the wbmlt Python package from the checkout it sits in.

    python3 -m pip install --no-build-isolation ./python

The codec is built by the project's own CMake build (the static library,
without operation counting) under python/build/cmake, then linked into the
extension module with Debian's pybind11. Needs cmake, a C++20 compiler,
pybind11, numpy and setuptools.
"""
import os
import re
import subprocess

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
CODEC_BUILD = os.path.join(HERE, "build", "cmake")


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        return re.search(r"project\(wbmlt VERSION ([0-9.]+)", f.read()).group(1)


class BuildCodecThenModule(build_ext):
    def run(self):
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "-S", TOP, "-B", CODEC_BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DWBMLT_COUNT_OPS=OFF",
                        "-DWBMLT_BUILD_TESTS=OFF", "-DWBMLT_BUILD_BENCH=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", CODEC_BUILD, "--target", "wbmlt", "-j", jobs], check=True,
                       stdout=subprocess.DEVNULL)
        super().run()


module = Pybind11Extension(
    "wbmlt._wbmlt",
    ["src/module.cpp"],
    include_dirs=[os.path.join(TOP, "include"), os.path.join(CODEC_BUILD, "include")],
    extra_objects=[os.path.join(CODEC_BUILD, "api", "libwbmlt.a")],
    cxx_std=20,
)

setup(
    name="wbmlt",
    version=project_version(),
    description="Bit-exact fixed-point wideband audio codec",
    packages=["wbmlt"],
    ext_modules=[module],
    cmdclass={"build_ext": BuildCodecThenModule},
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
