"""The forecasting workflow (librnnkit_forecast.so): train a model folder on a series,
forecast past its end, read a model folder back.

The C++ core does all the work, exactly as for the rnnkit program, so the same settings and
seed give the same model folder byte for byte from either. Settings are keyword arguments
named like the program's long options with '-' written '_' (validation_fraction=0.2, ...).
"""
import csv
import ctypes
import json
import os
import shutil
import signal
import tempfile
import threading
from dataclasses import dataclass, field

import numpy as np

from . import frames
from ._library import FORECAST_PROGRESS_CALLBACK, forecast_library
from .errors import RnnkitError

# Status codes of rnnkit_forecast.h.
STOPPED = 6
_limits = None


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

    def metrics_frame(self):
        """The test and validation errors as a pandas DataFrame indexed by (part, output,
        forecaster: default, network, ets, theta, arima, linear-ar, naive, seasonal-naive) with columns
        rows, rmse, mae."""
        return frames.metrics_frame(self.metrics)


@dataclass(frozen=True)
class Progress:
    """What a progress callback receives after every epoch of any member: that member (of
    members) finished its epoch (of its epochs). validation_cost is a figure only when
    validated (not during the warm-up, nor without a validation part); it is 0 otherwise."""
    member: int
    members: int
    epoch: int
    epochs: int
    training_cost: float
    validation_cost: float
    members_finished: int
    validated: bool = False


@dataclass
class Forecast:
    """Forecast past the end of a series: one entry per step. `forecast` is the model's
    forecast; `lower80` .. `upper95` bound its 80% and 95% intervals (None for a model
    without them); `network` is the network's own forecast (None for a model of a series too
    short for the network, which the classical forecasters forecast alone). `forecasters` maps
    each classical forecaster the forecast uses to the form it took when fitted on every value,
    e.g. {"ets": "ets(M,A,M)", "theta": "theta(w=0.94)"}."""
    column: str
    steps: np.ndarray
    forecast: np.ndarray
    dates: list = field(default_factory=list)
    date_column: str = None
    # Every per-step column of the core's table beyond steps, dates and forecast (the
    # intervals, the network's own forecast), for to_frame.
    extra_columns: dict = field(default_factory=dict)
    lower80: np.ndarray = None
    upper80: np.ndarray = None
    lower95: np.ndarray = None
    upper95: np.ndarray = None
    network: np.ndarray = None
    forecasters: dict = field(default_factory=dict)

    def to_frame(self):
        """A pandas DataFrame indexed by date (by step when the series has no dates): the
        column forecast, then the table's further columns (lower80, upper80, ... when present)."""
        return frames.forecast_frame(self)


def _settings_json(column, settings):
    given = {key.replace("_", "-"): value for key, value in settings.items() if value is not None}
    if column is not None:
        given["column"] = column
    for key, value in given.items():
        if isinstance(value, np.bool_):
            given[key] = bool(value)
        elif isinstance(value, np.integer):
            given[key] = int(value)
        elif isinstance(value, np.floating):
            given[key] = float(value)
        elif not isinstance(value, (str, bool, int, float)):
            raise ValueError(f"setting {key.replace('-', '_')}={value!r}: a setting is a string, a number, "
                             "True or False")
    return json.dumps(given).encode()


def _call(function, *arguments, rename=None):
    """Calls a library function whose last argument receives text; answers (status, the
    failure's message or "", the text or None). The text is freed on every path; `rename`
    (path, description) puts the description in place of a path the caller removes next."""
    library = forecast_library()
    text = ctypes.c_void_p()
    try:
        code = getattr(library, function)(*arguments, ctypes.byref(text))
        message = library.forecastLastError().decode(errors="replace") if code not in (0, STOPPED) else ""
        answer = ctypes.string_at(text.value).decode() if text.value and code in (0, STOPPED) else None
    finally:
        if text.value:
            library.forecastFreeText(text)
    if rename is not None:
        message = message.replace(*rename)
    return code, message, answer


def limits():
    """The core's table of limits and failure statuses, shared with the rnnkit program:
    {"largest-horizon": .., "status": {kind: C status}, "exit-status": {kind: program's status}}."""
    global _limits
    if _limits is None:
        code, message, text = _call("forecastLimits")
        if code != 0:
            _raise("forecastLimits", code, message)
        _limits = json.loads(text)
    return _limits


def largest_horizon():
    """The most steps a model is judged over or forecasts, as the rnnkit program allows."""
    return limits()["largest-horizon"]


def _raise(function, code, message):
    table = limits() if function != "forecastLimits" else {"status": {}, "exit-status": {}}
    kinds = {status: kind for kind, status in table["status"].items()}
    exit_status = table["exit-status"].get(kinds.get(code))
    raise RnnkitError(message, function=function, code=code, exit_status=exit_status)


def _is_path(data):
    return isinstance(data, (str, bytes, os.PathLike))


def _from_pandas(data, column, settings, name=None):
    """The _TemporarySeries of a pandas Series or DataFrame column, written as `name` (default:
    its own name), with its dates when it has them; sets the reader settings to match."""
    own, values, dates = frames.series_table(data, column, settings.get("date_column"))
    name = name or own
    date_header = settings.get("date_column") or ("date" if name.lower() != "date" else "time")
    settings["date_column"] = date_header if dates is not None else "none"
    settings["delimiter"] = ","
    return _TemporarySeries(values, name, dates, date_header)


class _TemporarySeries:
    """A 1-D array written as a one-column CSV (header `column`), with `dates` (text, one per
    value) before it under the header `date_header` when given, in a private folder removed
    afterwards. `rename` puts "the array" in place of its path in messages."""

    def __init__(self, data, column="value", dates=None, date_header=None):
        self.data = data
        self.column = column
        self.dates = dates
        self.date_header = date_header
        self.folder = None
        self.rename = None

    def __enter__(self):
        if _is_path(data := self.data):
            return os.fspath(data)
        values = np.asarray(data, dtype=float)
        if values.ndim != 1:
            raise ValueError(f"data must be a path or a 1-D array of values, not an array of shape {values.shape}")
        bad = np.flatnonzero(~np.isfinite(values))
        if bad.size:
            raise ValueError(f"data[{bad[0]}] is {values[bad[0]]}: the network cannot use non-finite values")
        self.folder = tempfile.mkdtemp(prefix="rnnkit-series-")
        path = os.path.join(self.folder, "series.csv")
        with open(path, "w", newline="") as out:
            writer = csv.writer(out, lineterminator="\n")
            if self.dates is None:
                writer.writerow([self.column])
                writer.writerows([repr(v)] for v in values.tolist())
            else:
                writer.writerow([self.date_header, self.column])
                writer.writerows(zip(self.dates, map(repr, values.tolist())))
        self.rename = (path, "the array")
        return path

    def __exit__(self, *exc):
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


@dataclass
class Series:
    """One column of a series file as training reads it: the column's name, its values, and
    its dates as the file writes them (empty without a date column); missing counts the gaps
    settled as it was read: {"filled", "dropped", "skipped-dates", "rule"}; left_out_lines the
    lines of a footer below the dated lines (a total, a note), which are no data."""
    column: str
    values: np.ndarray
    dates: list
    date_column: str = None
    delimiter: str = ","
    missing: dict = None
    left_out_lines: list = field(default_factory=list)


def read_series(path, *, column=None, date_column=None, delimiter=None, missing=None):
    """Reads one column of the series file `path` with the forecasting library's own reader,
    the one training uses (delimiter, header, date column or year,month pair detected unless
    given; decimal commas in ';' and tab files; values checked; gaps settled by `missing`:
    "interpolate" (default), "drop" or "refuse")."""
    settings = {"date-column": date_column, "delimiter": delimiter, "missing": missing}
    code, message, text = _call("forecastReadSeries", os.fsencode(path), _settings_json(column, settings))
    if code != 0:
        _raise("forecastReadSeries", code, message)
    read = json.loads(text)
    return Series(read["column"], np.asarray(read["values"], dtype=float), read["dates"], read["date-column"],
                  read["delimiter"], read["missing"], read["left-out-lines"])


def describe_columns(path, *, delimiter=None, header=None):
    """Every column of a delimited file as the forecasting library's reader sees it: a dict
    {"delimiter", "header", "rows", "columns": [{"name", "kind" ("date", "number" or "text"),
    "numbers", "missing", "dates"}], "date-pairs": [{"columns": [year, period] (1-based),
    "unit": "month" or "quarter"}]}."""
    settings = {"delimiter": delimiter, "header": header}
    code, message, text = _call("forecastDescribeColumns", os.fsencode(path), _settings_json(None, settings))
    if code != 0:
        _raise("forecastDescribeColumns", code, message)
    return json.loads(text)


def read_dates(cells):
    """The dates of one column's cells as the library's reader takes them: per cell a tuple
    (year, month, day, hour, minute, second), or None for a cell that is no date."""
    code, message, text = _call("forecastReadDates", json.dumps(list(cells)).encode())
    if code != 0:
        _raise("forecastReadDates", code, message)
    return [tuple(date) if date is not None else None for date in json.loads(text)]


def load_model(path):
    """Reads a model folder: Model with .manifest and .metrics as dicts."""
    code, message, text = _call("forecastLoadModel", os.fsencode(path))
    if code != 0:
        _raise("forecastLoadModel", code, message)
    loaded = json.loads(text)
    return Model(os.fsdecode(path), loaded["manifest"], loaded["metrics"])


def train_model(data, output, *, column=None, progress=None, **settings):
    """Trains a model on one column of the series file `data` (or a 1-D array of values, a
    pandas Series: its name and DatetimeIndex give the column and the dates, or a pandas
    DataFrame: `column`, with the dates of `date_column`, of a DatetimeIndex or of its one
    column of datetimes) and writes the model folder `output` as a whole. `progress(p)` is
    called after every epoch of any member with a Progress (member, members, epoch, epochs,
    training_cost, validation_cost, members_finished, validated); a true answer stops after
    the current epoch.
    Ctrl-C does the same: training stops after the current epoch and what was trained is
    kept (Model.stopped is then true): in `output` when it held no model, else beside it as
    `output.stopped` (Model.path says where), `output` staying as it was. When `progress` raises, the run is abandoned:
    nothing is written, an earlier folder stays as it was, and the exception is raised.
    Returns the Model."""
    forecast_library()  # a missing library is reported before Ctrl-C is taken over
    if frames.is_pandas(data):
        temporary = _from_pandas(data, column, settings)
        column = temporary.column
    else:
        temporary = _TemporarySeries(data)
    settings_json = _settings_json(column, settings)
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
                                           c.membersFinished, bool(c.validated)))
            # A Ctrl-C that arrived during the callback counts for this epoch already.
            return 1 if wants_stop or interrupted.is_set() else 0
        except BaseException as error:  # noqa: B902 - kept and raised after the call returns
            # A negative answer abandons the run: a failed callback must not leave a model behind.
            failure.append(error)
            return -1

    callback = FORECAST_PROGRESS_CALLBACK(relay)
    previous = None
    # Only the main thread may install a signal handler; worker processes' threads skip it.
    if threading.current_thread() is threading.main_thread():
        previous = signal.signal(signal.SIGINT, lambda *_: interrupted.set())
    try:
        with temporary as series:
            code, message, text = _call("forecastTrainModel", os.fsencode(series), os.fsencode(output), settings_json,
                                        callback, None, rename=temporary.rename)
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
    if failure:
        raise failure[0]
    if code not in (0, STOPPED):
        _raise("forecastTrainModel", code, message)
    loaded = json.loads(text)
    return Model(loaded["folder"], loaded["manifest"], loaded["metrics"], stopped=code == STOPPED)


def remove_staging_leftovers(output):
    """Removes the staging folders a killed training left beside the model folder `output`,
    by the core's own rule: only those whose process on this host has ended, never another
    run's folder in progress nor an `.old` folder. Returns the names removed."""
    code, message, text = _call("forecastRemoveStagingLeftovers", os.fsencode(output))
    if code != 0:
        _raise("forecastRemoveStagingLeftovers", code, message)
    return json.loads(text)


def forecast(model, data, horizon, *, column=None, output=None, **settings):
    """Forecasts `horizon` steps past the end of the series in `data` with the model folder
    `model` (a path or a Model). `data` is a series file, or a 1-D array of values or a
    pandas Series or DataFrame (as for train_model) read as the model's column. Settings
    that contradict the model are refused. When `output` is given the table is also written
    there as CSV. Returns a Forecast."""
    largest = largest_horizon()
    if isinstance(horizon, bool) or not isinstance(horizon, (int, np.integer)) or not 1 <= horizon <= largest:
        raise ValueError(f"horizon must be a whole number from 1 to {largest}, not {horizon!r}")
    path = model.path if isinstance(model, Model) else os.fspath(model)
    # An array or a pandas column is written as the model's column, which a model folder
    # names (a weight file does not).
    name = None
    if not _is_path(data) and (isinstance(model, Model) or os.path.isdir(path)):
        name = (model.manifest if isinstance(model, Model) else load_model(path).manifest).get("column")
    if frames.is_pandas(data):
        if column is None and name in getattr(data, "columns", []):
            column = name
        temporary = _from_pandas(data, column, settings, name)
        column = None
    else:
        temporary = _TemporarySeries(data, name or "value")
        if not _is_path(data):
            for key, value in (("date_column", "none"), ("delimiter", ",")):
                if settings.get(key) is None:
                    settings[key] = value
    settings_json = _settings_json(column, settings)
    with temporary as series:
        code, message, text = _call("forecastPredict", os.fsencode(path), os.fsencode(series), int(horizon),
                                    settings_json, None if output is None else os.fsencode(output),
                                    rename=temporary.rename)
    if code != 0:
        _raise("forecastPredict", code, message)
    result = json.loads(text)
    values = np.array(result["forecast"], dtype=float)
    bands = {key: np.array(result[key], dtype=float) for key in ("lower80", "upper80", "lower95", "upper95", "network")
             if key in result}
    return Forecast(result["column"], np.array(result["steps"], dtype=int), values, result.get("dates", []),
                    result.get("date-column"), **bands, extra_columns=frames.extra_table_columns(result),
                    forecasters=result.get("forecasters", {}))
