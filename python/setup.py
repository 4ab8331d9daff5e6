"""Builds the rnnkit package; bundles librnnkit.so.1 so an installed package needs no path.

The library comes from RNNKIT_LIBRARY when set, else from the project's build tree
(../build/src). Without either the package is built without it and finds the library at
run time instead (RNNKIT_LIBRARY, or the system's loader after `cmake --install`).
"""
import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent


def library_to_bundle():
    named = os.environ.get("RNNKIT_LIBRARY")
    if named:
        if not Path(named).is_file():
            raise SystemExit(f"RNNKIT_LIBRARY={named} is not a file")
        return Path(named).resolve()
    built = HERE.parent / "build" / "src" / "librnnkit.so.1"
    return built.resolve() if built.is_file() else None


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        library = library_to_bundle()
        if library is None:
            print("rnnkit: no librnnkit.so.1 to bundle; the package will look for it at run time")
            return
        target = Path(self.build_lib) / "rnnkit" / "lib" / "librnnkit.so.1"
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(library, target)


class PlatformDistribution(Distribution):
    """A bundled shared object makes the wheel platform-specific."""

    def has_ext_modules(self):
        return library_to_bundle() is not None


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=PlatformDistribution)
