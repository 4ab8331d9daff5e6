import numpy as np
import pytest


@pytest.fixture
def rows():
    """100 rows of a smooth series as lag windows: inputs (100, 36), desired (100, 2)."""
    t = np.arange(137) / 9.0
    series = np.sin(t) + 0.3 * np.cos(2.7 * t)
    windows = np.lib.stride_tricks.sliding_window_view(series, 38)[:100]
    return np.ascontiguousarray(windows[:, :36]), np.ascontiguousarray(windows[:, 36:])
