"""The forecasting workflow (librnnkit_forecast.so): train a model folder on a series,
forecast past its end, read a model folder back.

The C++ core does all the work, exactly as for the rnnkit program, so the same settings and
seed give the same model folder byte for byte from either. Settings are keyword arguments
named like the program's long options with '-' written '_' (validation_fraction=0.2, ...).
"""
import ctypes
import json
import os
import signal
import tempfile
import threading
from dataclasses import dataclass, field

import numpy as np

from ._library import FORECAST_PROGRESS_CALLBACK, forecast_library
from .errors import RnnkitError

# Status codes of rnnkit_forecast.h.
STOPPED = 6


@dataclass
class Model:
    """A model folder: its path, its manifest and its metrics (dicts as in the JSON files)."""
    path: str
    manifest: dict
    metrics: dict
    stopped: bool = False

    def __repr__(self):
        return (f"Model({self.path!r}, column={self.manifest.get('column')!r}, "
                f"members={len(self.manifest.get('members', []))}, stopped={self.stopped})")


@dataclass(frozen=True)
class Progress:
    """What a progress callback receives after every epoch of any member."""
    member: int
    members: int
    epoch: int
    epochs: int
    training_cost: float
    validation_cost: float
    members_finished: int


@dataclass
class Forecast:
    """Forecast past the end of a series: one entry per step."""
    column: str
    steps: np.ndarray
    forecast: np.ndarray
    dates: list = field(default_factory=list)
    date_column: str = None


def _settings_json(column, settings):
    given = {key.replace("_", "-"): value for key, value in settings.items() if value is not None}
    if column is not None:
        given["column"] = column
    for key, value in given.items():
        if isinstance(value, (np.integer,)):
            given[key] = int(value)
        elif isinstance(value, (np.floating,)):
            given[key] = float(value)
    return json.dumps(given).encode()


def _take_text(pointer):
    if not pointer.value:
        return None
    try:
        return ctypes.string_at(pointer.value).decode()
    finally:
        forecast_library().forecastFreeText(pointer)


def _raise(function, code):
    message = forecast_library().forecastLastError().decode(errors="replace")
    raise RnnkitError(f"{function}: {message}", function=function, code=code)


class _TemporarySeries:
    """A 1-D array written as a one-column CSV in a private folder, removed afterwards."""

    def __init__(self, data):
        self.data = data
        self.folder = None

    def __enter__(self):
        if isinstance(data := self.data, (str, os.PathLike)):
            return os.fspath(data)
        values = np.asarray(data, dtype=float)
        if values.ndim != 1:
            raise ValueError(f"data must be a path or a 1-D array of values, not an array of shape {values.shape}")
        bad = np.flatnonzero(~np.isfinite(values))
        if bad.size:
            raise ValueError(f"data[{bad[0]}] is {values[bad[0]]}: the network cannot use non-finite values")
        self.folder = tempfile.mkdtemp(prefix="rnnkit-series-")
        path = os.path.join(self.folder, "series.csv")
        with open(path, "w") as out:
            out.write("value\n")
            out.writelines(f"{v!r}\n" for v in values.tolist())
        return path

    def __exit__(self, *exc):
        if self.folder:
            for name in os.listdir(self.folder):
                os.remove(os.path.join(self.folder, name))
            os.rmdir(self.folder)


def load_model(path):
    """Reads a model folder: Model with .manifest and .metrics as dicts."""
    library = forecast_library()
    text = ctypes.c_void_p()
    code = library.forecastLoadModel(os.fsencode(path), ctypes.byref(text))
    if code != 0:
        _raise("forecastLoadModel", code)
    loaded = json.loads(_take_text(text))
    return Model(os.fspath(path), loaded["manifest"], loaded["metrics"])


def train_model(data, output, *, column=None, progress=None, **settings):
    """Trains a model on one column of the series file `data` (or a 1-D array of values) and
    writes the model folder `output` as a whole. `progress(p)` is called after every epoch of
    any member with a Progress (member, members, epoch, epochs, training_cost,
    validation_cost, members_finished); a true answer stops after the current epoch.
    Ctrl-C does the same: training stops after the current epoch and the model keeps what
    was trained (Model.stopped is then true). Returns the Model."""
    library = forecast_library()
    interrupted = threading.Event()
    failure = []

    def relay(report, _user):
        if interrupted.is_set():
            return 1
        if progress is None:
            return 0
        try:
            # A copy: the C structure lives only for the duration of the call.
            c = report.contents
            wants_stop = progress(Progress(c.member, c.members, c.epoch, c.epochs, c.trainingCost, c.validationCost,
                                           c.membersFinished))
            # A Ctrl-C that arrived during the callback counts for this epoch already.
            return 1 if wants_stop or interrupted.is_set() else 0
        except BaseException as error:  # noqa: B902 - kept and raised after the call returns
            failure.append(error)
            return 1

    callback = FORECAST_PROGRESS_CALLBACK(relay)
    previous = None
    # Only the main thread may install a signal handler; worker processes' threads skip it.
    if threading.current_thread() is threading.main_thread():
        previous = signal.signal(signal.SIGINT, lambda *_: interrupted.set())
    try:
        with _TemporarySeries(data) as path:
            text = ctypes.c_void_p()
            code = library.forecastTrainModel(os.fsencode(path), os.fsencode(output), _settings_json(column, settings),
                                              callback, None, ctypes.byref(text))
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
    if failure:
        raise failure[0]
    if code not in (0, STOPPED):
        _raise("forecastTrainModel", code)
    loaded = json.loads(_take_text(text))
    return Model(os.fspath(output), loaded["manifest"], loaded["metrics"], stopped=code == STOPPED)


def forecast(model, data, horizon, *, column=None, output=None, **settings):
    """Forecasts `horizon` steps past the end of the series in `data` with the model folder
    `model` (a path or a Model). Settings that contradict the model are refused. When `output`
    is given the table is also written there as CSV. Returns a Forecast."""
    if isinstance(horizon, bool) or not isinstance(horizon, (int, np.integer)) or horizon < 1:
        raise ValueError(f"horizon must be a whole number of at least 1, not {horizon!r}")
    library = forecast_library()
    path = model.path if isinstance(model, Model) else os.fspath(model)
    with _TemporarySeries(data) as series:
        text = ctypes.c_void_p()
        code = library.forecastPredict(os.fsencode(path), os.fsencode(series), int(horizon),
                                       _settings_json(column, settings),
                                       None if output is None else os.fsencode(output), ctypes.byref(text))
    if code != 0:
        _raise("forecastPredict", code)
    result = json.loads(_take_text(text))
    values = np.array(result["forecast"], dtype=float)
    return Forecast(result["column"], np.array(result["steps"], dtype=int), values, result.get("dates", []),
                    result.get("date-column"))
