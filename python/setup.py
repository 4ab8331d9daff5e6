"""Builds the rnnkit package; bundles librnnkit.so.1 and librnnkit_forecast.so.1 so an
installed package needs no path.

Each library comes from its variable when set (RNNKIT_LIBRARY, RNNKIT_FORECAST_LIBRARY), else
from the project's build tree (../build/src, ../build/tools/forecast). Without either the
package is built without it and finds the library at run time instead (the variable, or the
system's loader after `cmake --install`).
"""
import os
import shutil
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
# (variable naming the file, its name, where a build tree keeps it)
LIBRARIES = [
    ("RNNKIT_LIBRARY", "librnnkit.so.1", HERE.parent / "build" / "src"),
    ("RNNKIT_FORECAST_LIBRARY", "librnnkit_forecast.so.1", HERE.parent / "build" / "tools" / "forecast"),
]


def library_to_bundle(variable, name, build_folder):
    named = os.environ.get(variable)
    if named:
        if not Path(named).is_file():
            raise SystemExit(f"{variable}={named} is not a file")
        return Path(named).resolve()
    built = build_folder / name
    return built.resolve() if built.is_file() else None


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        for variable, name, build_folder in LIBRARIES:
            library = library_to_bundle(variable, name, build_folder)
            if library is None:
                print(f"rnnkit: no {name} to bundle; the package will look for it at run time")
                continue
            target = Path(self.build_lib) / "rnnkit" / "lib" / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(library, target)


class PlatformDistribution(Distribution):
    """A bundled shared object makes the wheel platform-specific."""

    def has_ext_modules(self):
        return any(library_to_bundle(*entry) is not None for entry in LIBRARIES)


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=PlatformDistribution)
