"""Rows for the network from one time series, as the command line's series mode builds them."""
import numpy as np

from .network import INPUTS, OUTPUTS


def lag_windows(series, transform="change"):
    """Row r holds the 36 values series[r:r+36] as inputs and the next two values as desired
    outputs: n values give n - 37 rows.

    transform "change" subtracts each window's newest value from the window and its targets
    (the network then learns changes, whatever the level); "level" leaves the values.
    Answers (inputs (rows, 36), desired (rows, 2), base (rows, 1)): add base to the
    network's outputs to get forecasts in the series' units.
    """
    values = np.asarray(series, dtype=np.float64).ravel()
    if transform not in ("change", "level"):
        raise ValueError("transform must be 'change' or 'level'")
    width = INPUTS + OUTPUTS
    if values.size < width:
        raise ValueError(f"a series needs at least {width} values, got {values.size}")
    windows = np.lib.stride_tricks.sliding_window_view(values, width)
    base = windows[:, INPUTS - 1:INPUTS].copy() if transform == "change" else np.zeros((len(windows), 1))
    shifted = windows - base
    return np.ascontiguousarray(shifted[:, :INPUTS]), np.ascontiguousarray(shifted[:, INPUTS:]), base

