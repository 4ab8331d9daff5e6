"""Finding the library: through RNNKIT_LIBRARY, and from a package installed with pip."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE_SOURCE = Path(__file__).resolve().parents[1]
PYTHON = "/usr/bin/python3"


def python_run(code, env, cwd):
    return subprocess.run([PYTHON, "-c", code], env=env, cwd=cwd, capture_output=True, text=True)


def test_a_wrong_library_path_is_named_in_the_error(tmp_path):
    env = dict(os.environ, RNNKIT_LIBRARY=str(tmp_path / "missing.so"), PYTHONPATH=str(PACKAGE_SOURCE))
    result = python_run("import rnnkit; rnnkit.Network()", env, tmp_path)
    assert result.returncode != 0
    assert f"RNNKIT_LIBRARY={tmp_path / 'missing.so'} is not a file" in result.stderr


@pytest.mark.skipif(not {"RNNKIT_LIBRARY", "RNNKIT_FORECAST_LIBRARY"} <= set(os.environ),
                    reason="needs both built libraries in RNNKIT_LIBRARY and RNNKIT_FORECAST_LIBRARY")
@pytest.mark.parametrize("variable, other, code, missing", [
    # Each library named where the other belongs: neither has the other's functions.
    ("RNNKIT_LIBRARY", "RNNKIT_FORECAST_LIBRARY", "rnnkit.Network()", "getVersionNumber"),
    ("RNNKIT_FORECAST_LIBRARY", "RNNKIT_LIBRARY", "rnnkit.load_model('.')", "forecastGetVersion"),
])
def test_a_wrong_library_is_refused_by_name(tmp_path, variable, other, code, missing):
    wrong = os.environ[other]
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_SOURCE), **{variable: wrong})
    result = python_run(f"import rnnkit\ntry:\n    {code}\nexcept rnnkit.RnnkitError as error:\n    print(error)",
                        env, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"{wrong} has no function {missing}: it is not the library this package needs"


@pytest.mark.skipif("RNNKIT_LIBRARY" not in os.environ, reason="needs the built library in RNNKIT_LIBRARY")
def test_installed_package_finds_its_library_without_help(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_SOURCE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    prefix = tmp_path / "prefix"
    # pip builds in another folder: a relative RNNKIT_LIBRARY must not depend on where.
    variables = ("RNNKIT_LIBRARY", "RNNKIT_FORECAST_LIBRARY")
    libraries = {name: str(Path(os.environ[name]).resolve()) for name in variables if name in os.environ}
    install = subprocess.run(
        [PYTHON, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "--quiet",
         "--target", str(prefix), str(source)],
        env=dict(os.environ, PIP_NO_CACHE_DIR="1", **libraries), capture_output=True, text=True)
    assert install.returncode == 0, install.stderr

    env = {key: value for key, value in os.environ.items() if key not in variables + ("PYTHONPATH",)}
    env["PYTHONPATH"] = str(prefix)
    code = ("import rnnkit, rnnkit._library as L, numpy as np\n"
            "with rnnkit.Network(seed=1) as net: assert net.response(np.zeros(36)).shape == (1, 2)\n"
            "print(L.library()._name)\n"
            "if L.FORECAST_LIBRARY_NAME in L.os.listdir(L.Path(L.__file__).parent / 'lib'):\n"
            "    print(L.forecast_library()._name)\n")
    result = python_run(code, env, tmp_path)
    assert result.returncode == 0, result.stderr
    loaded = result.stdout.split()
    assert len(loaded) == (2 if "RNNKIT_FORECAST_LIBRARY" in libraries else 1)
    assert all(Path(name).resolve().is_relative_to(prefix.resolve()) for name in loaded)
