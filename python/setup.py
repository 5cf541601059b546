"""Builds the fcreplay package's extension: CMake builds the library (the
static libfcreplay.a) from the repository's sources one folder up, then
setuptools compiles python/src/core.cpp with pybind11 and links it in.

FCREPLAY_SOURCE_DIR names the repository when the package is built from
elsewhere; FCREPLAY_BUILD_JOBS the parallel compiles (the processors by
default)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def source_dir() -> Path:
    root = Path(os.environ.get("FCREPLAY_SOURCE_DIR", HERE.parent)).resolve()
    if not (root / "include" / "fcreplay" / "fcreplay.hpp").is_file():
        sys.exit(
            f"fcreplay: the library's sources are not in {root}: build the package from "
            "the repository (pip install ./python) or set FCREPLAY_SOURCE_DIR"
        )
    return root


class BuildWithLibrary(build_ext):
    """build_ext that first builds the library with CMake (Release, the
    library alone) in the build's temporary folder."""

    def run(self) -> None:
        if shutil.which("cmake") is None:
            sys.exit("fcreplay: CMake is needed to build the library (apt-get install cmake)")
        root = source_dir()
        build = Path(self.build_temp).resolve() / "library"
        configure = [
            "cmake", "-S", str(root), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DFCREPLAY_PROGRAM=OFF", "-DFCREPLAY_TESTS=OFF", "-DFCREPLAY_PLUGINS=OFF",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("FCREPLAY_BUILD_JOBS", str(os.cpu_count() or 1))
        subprocess.run(
            ["cmake", "--build", str(build), "--target", "fcreplay_lib", "--parallel", jobs],
            check=True,
        )
        for ext in self.extensions:
            ext.include_dirs.append(str(root / "include"))
            ext.extra_objects.append(str(build / "libfcreplay.a"))
        super().run()


setup(
    packages=["fcreplay"],
    package_data={"fcreplay": ["py.typed", "*.pyi"]},
    ext_modules=[
        Extension(
            "fcreplay._core",
            ["src/core.cpp"],
            include_dirs=[pybind11.get_include()],
            language="c++",
            extra_compile_args=["-std=c++17", "-O2", "-g0", "-fvisibility=hidden", "-Wall",
                                "-Wextra"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
