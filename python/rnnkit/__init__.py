"""rnnkit: Python interface to librnnkit, one fixed recurrent neural network with 36 inputs
and 2 outputs (recall, sensitivity, input search, training, weight files), and the
forecasting workflow on top of it (train_model, load_model, forecast: model folders).

The library is loaded on first use; see rnnkit._library.candidate_paths for where it is
looked for (RNNKIT_LIBRARY first).
"""
from .errors import RnnkitError
from .network import EXEMPLAR_ROWS, INPUTS, NO_BEST_COST, OUTPUTS, Network, TrainingHistory, interface_version
from .series import lag_windows
from .workflow import Forecast, Model, Progress, Series, forecast, load_model, read_series, train_model

__version__ = "1.0.0"
__all__ = [
    "EXEMPLAR_ROWS", "INPUTS", "NO_BEST_COST", "OUTPUTS", "Network", "RnnkitError", "TrainingHistory",
    "interface_version", "lag_windows",
    "Forecast", "Model", "Progress", "Series", "forecast", "load_model", "read_series", "train_model",
]
