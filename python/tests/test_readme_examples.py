"""The README's Python examples run as they are written, each in a fresh folder that links
data/ as the README's paths expect. Only the amount of training is made small: the defaults
(three members, up to 1500 epochs each) take several seconds a model, and what is checked
here is that the calls, arguments and fields the README shows exist and work."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BLOCKS = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)

SMALL_TRAINING = """
import functools, rnnkit
rnnkit.train_model = functools.partial(rnnkit.train_model, ensemble=1, epochs=20, warm_up=5)
"""


def test_the_readme_shows_the_network_and_the_workflow():
    assert any("rnnkit.Network(" in block for block in BLOCKS)
    assert any("rnnkit.train_model(" in block for block in BLOCKS)


@pytest.mark.parametrize("block", BLOCKS, ids=[f"example{k + 1}" for k in range(len(BLOCKS))])
def test_readme_python_example_runs(block, tmp_path):
    (tmp_path / "data").symlink_to(ROOT / "data")
    result = subprocess.run([sys.executable, "-c", SMALL_TRAINING + block], cwd=tmp_path, capture_output=True,
                            text=True, timeout=240)
    assert result.returncode == 0, result.stderr
    if "rnnkit.train_model(" in block:
        assert (tmp_path / "out" / "model" / "manifest.json").is_file()
