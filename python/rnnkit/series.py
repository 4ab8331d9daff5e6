"""Rows for the network from one time series, as the command line's series mode builds them."""
import numpy as np

from .network import INPUTS, OUTPUTS, real_array

# The largest magnitude a series value may have, as the forecasting tools accept it: beyond
# it a window's differences, ranges or squared errors could overflow.
LARGEST_VALUE = 1e100


def series_values(series, what="series"):
    """One column of values as a flat float64 array: a 1-D array or an (n, 1) column. Refuses
    wider arrays (their columns would be interleaved), text, non-finite values and values
    beyond LARGEST_VALUE, naming the index."""
    values = real_array(series, what)
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim != 1:
        raise ValueError(f"{what} must be one column of values (shape (n,) or (n, 1)), got shape {values.shape}; "
                         "pick one column, e.g. data[:, 0]")
    large = np.abs(values) > LARGEST_VALUE
    if large.any():
        index = int(np.argmax(large))
        raise ValueError(f"{what}[{index}] is {values[index]:g}: values beyond {LARGEST_VALUE:g} in magnitude "
                         "cannot be scaled safely")
    return values


def lag_windows(series, transform="change"):
    """Row r holds the 36 values series[r:r+36] as inputs and the next two values as desired
    outputs: n values give n - 37 rows.

    transform "change" subtracts each window's newest value from the window and its targets
    (the network then learns changes, whatever the level); "level" leaves the values.
    Answers (inputs (rows, 36), desired (rows, 2), base (rows, 1)): add base to the
    network's outputs to get forecasts in the series' units.
    """
    if transform not in ("change", "level"):
        raise ValueError(f"transform must be 'change' or 'level', got {transform!r}")
    values = series_values(series)
    width = INPUTS + OUTPUTS
    if values.size < width:
        raise ValueError(f"a series needs at least {width} values, got {values.size}")
    windows = np.lib.stride_tricks.sliding_window_view(values, width)
    base = windows[:, INPUTS - 1:INPUTS].copy() if transform == "change" else np.zeros((len(windows), 1))
    shifted = windows - base
    return np.ascontiguousarray(shifted[:, :INPUTS]), np.ascontiguousarray(shifted[:, INPUTS:]), base
