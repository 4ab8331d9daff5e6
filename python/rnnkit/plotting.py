"""Pictures of training runs and forecasts with matplotlib: cost curves, the forecast of both
outputs against the actual series, the sensitivity table as a heat map, and a forecast past
the end of a series.

As a program it draws the pictures of a model folder (or an output folder of the older
`rnnkit train` layout):

    python3 -m rnnkit.plotting MODEL_DIR [--sensitivity FILE]
                               [--future FORECAST.csv --series SERIES.csv [--column C]]

Every input file is read and checked before anything is drawn, and the pictures replace
their files only once all of them are drawn: a bad file gives one message, exit status 1,
and no picture at all.
"""
import argparse
import calendar
import csv
import datetime
import json
import math
import os
import re
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from . import _reader_rules as rules
from .errors import RnnkitError

INPUTS = 36  # kept here so that drawing needs no library
BANDS = ("lower80", "upper80", "lower95", "upper95")  # interval columns of forecast tables


class PlotInputError(ValueError):
    """An input file of the pictures is missing, empty, cut short or holds something that
    is not what its column needs; the message names the file, the line and the column."""


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")  # files only; no display needed
    import matplotlib.pyplot as plt
    return plt


def _finish(figure, path):
    if path is not None:
        figure.savefig(path, dpi=110)
        _pyplot().close(figure)
    return figure


# -- dates -------------------------------------------------------------------------------------

def read_dates(cells):
    """Datetimes of one column's cells, read by the forecasting library's reader (the one
    training used, so every date form it takes is drawn as it reads it): None for a cell
    that is no date. The reader takes day 31 of any month and a leap second; a picture shows
    them on the month's last day and second 59; year 0 has no datetime."""
    from . import workflow  # the forecasting library is loaded only when dates are read
    try:
        fields = workflow.read_dates(cells)
    except RnnkitError as error:
        raise PlotInputError(f"cannot read dates: {error}") from None
    dates = []
    for date in fields:
        if date is None or date[0] < 1:
            dates.append(None)
            continue
        year, month, day, hour, minute, second = date
        day = min(day, calendar.monthrange(year, month)[1])
        dates.append(datetime.datetime(year, month, day, hour, minute, min(second, 59)))
    return dates


def parse_date(text):
    """A datetime from a cell in one of the series reader's date forms ("1959", "1959-01",
    "1959.01.01", "1959/01/01 10:00", "2004-08-19T10:00:05", ...); None otherwise."""
    return read_dates([text])[0]


# -- reading and checking the files ------------------------------------------------------------

@dataclass
class Table:
    """A delimited text file: its header and its rows of cells, with each row's line number."""
    path: str
    header: list
    rows: list = field(default_factory=list)
    lines: list = field(default_factory=list)
    delimiter: str = ","

    def find(self, *names, contains=None):
        """Index of the first column named (case-insensitively) one of names, or whose name
        contains `contains`; None when there is none."""
        lowered = [name.strip().lower() for name in self.header]
        for name in names:
            if name.lower() in lowered:
                return lowered.index(name.lower())
        if contains is not None:
            return next((k for k, name in enumerate(lowered) if contains in name), None)
        return None

    def need(self, *names, contains=None):
        index = self.find(*names, contains=contains)
        if index is None:
            raise PlotInputError(f"{self.path}: no column {' or '.join(repr(n) for n in names) or repr(contains)} "
                                 f"(columns: {', '.join(self.header)})")
        return index

    def numbers(self, index, finite=True):
        """The cells of a column as floats; with finite=False empty cells and nan are allowed
        (as nan), otherwise every cell must be a finite number."""
        values = np.empty(len(self.rows))
        for k, (row, line) in enumerate(zip(self.rows, self.lines)):
            cell = row[index].strip()
            if not cell and not finite:
                values[k] = math.nan
                continue
            if self.delimiter != "," and cell.count(",") == 1 and "." not in cell:
                cell = cell.replace(",", ".")  # a decimal comma, as the series reader takes it
            try:
                value = float(cell)
            except ValueError:
                value = None
            if value is None or "_" in cell or (finite and not math.isfinite(value)):
                raise PlotInputError(f"{self.path}:{line}: column {self.header[index]}: "
                                     f"{cell!r} is not a {'finite ' if finite else ''}number")
            values[k] = value
        return values

    def dates(self, index):
        found = read_dates([row[index] for row in self.rows])
        for row, line, date in zip(self.rows, self.lines, found):
            if date is None:
                raise PlotInputError(f"{self.path}:{line}: column {self.header[index]}: "
                                     f"{row[index]!r} is not a date")
        return found


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def _delimiter(text, where):
    try:
        return rules.delimiter_of(text)
    except ValueError as error:
        raise PlotInputError(f"{where}: {error}") from None


def read_table(path, written_by_tool=True, delimiter=None, header=None):
    """Reads a delimited file (comma, semicolon or tab, detected from the first line unless
    given); blank lines and lines starting with '#' are skipped. Refuses a missing or empty
    file, rows whose cell count differs from the first line's, and, for files the tools
    write (written_by_tool), a last line without its newline: such a file was cut short.
    header: True, False or None (the first line is a header when a cell of it is neither a
    number nor a date)."""
    path = str(path)
    try:
        with open(path, newline="", encoding="utf-8") as file:
            text = file.read()
    except (OSError, UnicodeDecodeError) as error:
        reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
        raise PlotInputError(f"cannot read {path}: {reason}") from None
    numbered = [(n, line) for n, line in enumerate(text.splitlines(), 1)
                if line.strip() and not line.lstrip().startswith("#")]
    if not numbered:
        raise PlotInputError(f"{path} is empty")
    if written_by_tool and not text.endswith("\n"):
        raise PlotInputError(f"{path}:{text.count(chr(10)) + 1}: the last line has no end: the file is cut short")
    if delimiter is None:
        first = numbered[0][1]
        delimiter = max([",", ";", "\t"], key=first.count)
    else:
        delimiter = _delimiter(delimiter, path)
    cells = list(csv.reader([line for _, line in numbered], delimiter=delimiter))
    width = len(cells[0])
    for (line, _), row in zip(numbered, cells):
        if len(row) != width:
            raise PlotInputError(f"{path}:{line}: {len(row)} cells where the first line has {width}"
                                 + (" (the file looks cut short)" if line == numbered[-1][0] else ""))
    if header is None:
        # A cell without a digit is no date; only the others are asked of the reader.
        words = [cell for cell in cells[0] if not _is_number(cell)]
        header = any(not re.search(r"\d", cell) for cell in words) or None in read_dates(words)
    names = [cell.strip() for cell in cells[0]] if header else [f"column {k + 1}" for k in range(width)]
    body, lines = (cells[1:], [n for n, _ in numbered[1:]]) if header else (cells, [n for n, _ in numbered])
    if not body:
        raise PlotInputError(f"{path} has a header but no rows")
    return Table(path, names, body, lines, delimiter)


@dataclass
class CostHistory:
    """Per member: (epochs, training costs, validation costs or None)."""
    members: dict
    validation_label: str = "validation"


def read_cost_history(paths):
    """One or more cost-history files: columns epoch, a training cost (a name containing
    "train") and optionally a validation cost (containing "validation") and a member."""
    members, label = {}, "validation"
    for number, path in enumerate(paths, 1):
        table = read_table(path)
        epoch = table.numbers(table.need("epoch"))
        training = table.numbers(table.need(contains="train"))
        index = table.find(contains="validation")
        validation = table.numbers(index, finite=False) if index is not None else None
        if index is not None and "cross" in table.header[index].lower():
            label = "cross-validation"  # the older layout's name for the same part
        member_column = table.find("member")
        if member_column is None:
            keys = np.full(len(epoch), number if len(paths) > 1 else 0)
        else:
            keys = table.numbers(member_column).astype(int)
        for key in dict.fromkeys(keys.tolist()):
            chosen = keys == key
            members[key] = (epoch[chosen], training[chosen],
                            None if validation is None or np.isnan(validation[chosen]).all() else validation[chosen])
    return CostHistory(members, label)


# Part names of both layouts: the model folder's and the older `rnnkit train` folder's.
_PARTS = {"train": "train", "training": "train", "validation": "validation", "cross-validation": "validation",
          "test": "test", "unused": None}


@dataclass
class ForecastRows:
    rows: np.ndarray                # the `row` column: window numbers as forecast.csv gives them
    parts: list                     # "train", "validation" or "test" per row
    actual: np.ndarray              # (rows, outputs)
    forecast: np.ndarray            # (rows, outputs); nan where the network gave none
    baselines: dict                 # name -> (rows, outputs), nan where a baseline has no value
    dates: list = None              # one datetime per row, when the file has a date column
    date_column: str = ""
    network: np.ndarray = None      # (rows, outputs): the network alone, when the model combines it
    bands: dict = None              # "lower80", "upper80", "lower95", "upper95" -> (rows, outputs)


def read_forecast(path, date_column=None):
    """forecast.csv of a model folder (row, part, [date], actual1, forecast1, actual2,
    forecast2, naive1/2, seasonal1/2, ar1/2, and in newer folders network1/2, ets1/2,
    theta1/2 and the intervals lower80_1 .. upper95_2) or of the older layout; rows of part
    "unused" are left out."""
    table = read_table(path)
    row_numbers = table.numbers(table.need("row"))
    part_column = table.need("part")
    parts = []
    for row, line in zip(table.rows, table.lines):
        name = row[part_column].strip().lower()
        if name not in _PARTS:
            raise PlotInputError(f"{path}:{line}: column {table.header[part_column]}: {row[part_column]!r} "
                                 "is not train, validation, test or unused")
        parts.append(_PARTS[name])
    used = np.array([part is not None for part in parts])
    if not used.any():
        raise PlotInputError(f"{path}: no row belongs to the train, validation or test part")

    outputs = [k for k in (1, 2) if table.find(f"actual{k}") is not None or k == 1]
    actual = np.column_stack([table.numbers(table.need(f"actual{k}")) for k in outputs])
    forecast = np.column_stack([table.numbers(table.need(f"forecast{k}"), finite=False) for k in outputs])
    baselines = {}
    for name in ("naive", "seasonal", "ar"):
        columns = [table.find(f"{name}{k}") for k in outputs]
        if all(index is not None for index in columns):
            baselines[name] = np.column_stack([table.numbers(index, finite=False) for index in columns])[used]

    def by_output(name):
        columns = [table.find(name.format(k)) for k in outputs]
        if any(index is None for index in columns):
            return None
        return np.column_stack([table.numbers(index, finite=False) for index in columns])[used]

    network = by_output("network{}")
    bands = {band: by_output(band + "_{}") for band in BANDS}
    dates, date_name = None, ""
    index = table.find(*(name for name in ("date", date_column) if name))
    if index is not None:
        dates = [date for date, keep in zip(table.dates(index), used) if keep]
        date_name = table.header[index]
    return ForecastRows(row_numbers[used].astype(int), [p for p in parts if p is not None], actual[used],
                        forecast[used], baselines, dates, date_name, network,
                        bands if all(b is not None for b in bands.values()) else None)


def read_sensitivity(path):
    """The table `rnnkit sensitivity` writes: 36 rows (input, output1, output2), input 36
    the newest value. Answers an array (36, 2)."""
    table = read_table(path)
    first, second = table.need("output1", "output 1"), table.need("output2", "output 2")
    values = np.column_stack([table.numbers(first), table.numbers(second)])
    if len(values) != INPUTS:
        raise PlotInputError(f"{path}: {len(values)} rows where a sensitivity table has {INPUTS} (one per input)")
    input_column = table.find("input")
    if input_column is not None:
        inputs = table.numbers(input_column)
        if not np.array_equal(inputs, np.arange(1, INPUTS + 1)):
            raise PlotInputError(f"{path}: the input column must run from 1 to {INPUTS} in order")
    return values


@dataclass
class FutureForecast:
    steps: np.ndarray
    forecast: np.ndarray
    dates: list = None
    bands: dict = None              # "lower80" .. "upper95" -> values, when the model has intervals
    network: np.ndarray = None      # the network alone, when the table has it
    date_cells: list = None         # the dates as written


def read_future(path):
    """The CSV `rnnkit forecast` writes: step, an optional date column (any name), forecast,
    and from newer models the intervals lower80, upper80, lower95, upper95 and network."""
    table = read_table(path)
    steps = table.numbers(table.need("step"))
    forecast = table.numbers(table.need("forecast"))
    known = ("step", "forecast", "network") + BANDS
    others = [k for k, name in enumerate(table.header) if name.lower() not in known]
    dates = table.dates(others[0]) if others else None
    bands = {band: table.numbers(table.find(band)) for band in BANDS if table.find(band) is not None}
    network = table.numbers(table.find("network")) if table.find("network") is not None else None
    cells = [row[others[0]] for row in table.rows] if others else None
    return FutureForecast(steps, forecast, dates, bands if len(bands) == len(BANDS) else None, network, cells)


@dataclass
class SeriesColumn:
    name: str
    values: np.ndarray
    dates: list = None
    date_cells: list = None  # the dates as written


def read_series(path, column=None, date_column=None, delimiter=None):
    """One column of a series file (name, case-insensitive, or 1-based number; default the
    last numeric column) and its dates, read by the forecasting library's reader, the one
    training used: date_column names them ("year,month" a pair, "none" none), by default
    they are detected."""
    from . import workflow  # the forecasting library is loaded only when a series is read
    try:
        series = workflow.read_series(path, column=column, date_column=date_column, delimiter=delimiter)
    except RnnkitError as error:
        raise PlotInputError(str(error)) from None
    dates = read_dates(series.dates) if series.dates else None
    return SeriesColumn(series.column, series.values, dates, list(series.dates) if series.dates else None)


# -- drawing -----------------------------------------------------------------------------------

def _date_axis(axes):
    import matplotlib.dates as mdates
    locator = mdates.AutoDateLocator(maxticks=10)
    # Without a step of the next larger unit no interval fits a span of 4.5 to 5 of it (years
    # of monthly or daily data, days of hourly data) in 10 ticks, and matplotlib warns.
    for frequency, step in ((mdates.MONTHLY, 12), (mdates.HOURLY, 24), (mdates.MINUTELY, 60), (mdates.SECONDLY, 60)):
        if step not in locator.intervald[frequency]:
            locator.intervald[frequency] = [*locator.intervald[frequency], step]
    axes.xaxis.set_major_locator(locator)
    axes.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))


def _batches_per_round(validated_epochs):
    """How many epochs lie between validations (1 when every epoch was validated)."""
    if len(validated_epochs) < 3:
        return 1
    return max(1, int(np.median(np.diff(validated_epochs))))


def plot_costs(costs, cross_validation_costs=None, path=None, title="Error per epoch", members=None,
               validation_label="cross-validation"):
    """Training (and validation) cost per epoch on a log scale; saved to `path` as PNG when
    given. members: optional {member: (epochs, training, validation or None)} to draw every
    member of an ensemble instead. Answers the figure."""
    plt = _pyplot()
    if members is None:
        costs = np.asarray(costs, dtype=float)
        members = {0: (np.arange(1, len(costs) + 1), costs,
                       None if cross_validation_costs is None or not len(cross_validation_costs)
                       else np.asarray(cross_validation_costs, dtype=float))}
    figure, axes = plt.subplots(figsize=(8, 4.5))
    positive, batched = True, False
    for k, (member, (epochs, training, validation)) in enumerate(sorted(members.items())):
        colour = f"C{k % 10}"
        suffix = f", member {member}" if len(members) > 1 else ""
        epochs, training = np.asarray(epochs), np.asarray(training, dtype=float)
        label = "training"
        if validation is not None:
            validation = np.asarray(validation, dtype=float)
            shown = np.isfinite(validation)
            batches = _batches_per_round(epochs[shown])
            if batches > 1:
                # A member trained in batches: each epoch's cost is one batch's, so the curve
                # shows the mean of the latest round, and validation only where it ran.
                batched = True
                training = np.convolve(training, np.ones(batches) / batches, mode="full")[:len(training)]
                training[:batches - 1] = np.nan
                label = f"training (mean of {batches} batches)"
        axes.plot(epochs, training, color=colour if len(members) > 1 else "C0", label=label + suffix)
        positive &= bool(np.all(training[np.isfinite(training)] > 0))
        if validation is not None:
            axes.plot(epochs[shown], validation[shown], color=colour if len(members) > 1 else "C1", linestyle="--"
                      if len(members) > 1 else "-", label=validation_label + suffix)
    if positive:
        axes.set_yscale("log")
    axes.set_xlabel("epoch (one weight update, on one batch of the training part)" if batched
                    else "epoch (one pass over the training part)")
    axes.xaxis.get_major_locator().set_params(integer=True)
    validated = any(validation is not None for _, _, validation in members.values())
    axes.set_ylabel(f"{'training and validation' if validated else 'training'} error (scaled squared error)")
    axes.set_title(title)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize="small", ncol=2 if len(members) > 2 else 1)
    figure.tight_layout()
    return _finish(figure, path)


_PART_COLOURS = {"validation": ("tab:blue", "validation"), "test": ("tab:orange", "test")}
_BASELINE_STYLES = {"naive": ("tab:gray", "--", "last value"), "seasonal": ("tab:green", ":", "seasonal naive"),
                    "ar": ("tab:purple", "-.", "linear AR(36)")}


def _spans(parts):
    """Runs of equal parts: [(part, first index, last index)]."""
    runs, start = [], 0
    for k in range(1, len(parts) + 1):
        if k == len(parts) or parts[k] != parts[start]:
            runs.append((parts[start], start, k - 1))
            start = k
    return runs


def enlarged_rows(count, season=None, held_from=None):
    """How many rows the enlarged end shows: a few seasons, at least 60 rows and at most 300,
    so that its lines can be told apart (not a century of sunspots, nor years of days), and
    not before the held-out rows begin (held_from) when fewer than that were held out."""
    rows = min(max(4 * (season or 0), 60), 300)
    if held_from is not None:
        rows = min(rows, count - held_from)
    return max(2, min(rows, count))


def _fit_values(panel, series):
    """Heights that show the given values with a margin: a baseline that repeats a spike a
    season later (the seasonal naive) leaves the enlarged panel rather than flattening it."""
    values = np.concatenate([np.asarray(v, dtype=float).ravel() for v in series])
    values = values[np.isfinite(values)]
    if values.size == 0:
        return
    low, high = float(values.min()), float(values.max())
    margin = 0.05 * (high - low) if high > low else max(abs(high), 1.0) * 0.05
    panel.set_ylim(low - margin, high + margin)


def plot_forecast(actual, forecast, split=None, naive=None, path=None, output_name=None, tail=None,
                  x=None, parts=None, baselines=None, x_label=None, season=None, network=None, bands=None):
    """The forecast against the actual values: one row of panels per output (actual and
    forecast of shape (rows,) or (rows, outputs)), the whole run on the left and its end
    enlarged on the right: the last `tail` rows, by default enlarged_rows(season).

    x: the row numbers (default 1, 2, ...) or one datetime per row. parts: "train",
    "validation" or "test" per row, shaded; `split` (the first validation row, 0-based) is the
    older way to say the same. baselines: {"naive"|"seasonal"|"ar": values like actual},
    drawn in the enlarged panels; `naive` alone is the older way. network: the network alone
    when the forecast combines it with others (then the forecast is labelled the model's);
    bands: {"lower80", "upper80", "lower95", "upper95": values like actual}, shaded about the
    forecast in the enlarged panels."""
    plt = _pyplot()
    actual = np.asarray(actual, dtype=float).reshape(len(actual), -1)
    forecast = np.asarray(forecast, dtype=float).reshape(len(forecast), -1)
    count, outputs = actual.shape
    if forecast.shape != actual.shape:
        raise ValueError(f"forecast has shape {forecast.shape} but actual {actual.shape}")
    if count < 2:
        raise ValueError("a forecast picture needs at least two rows")
    x = np.arange(1, count + 1) if x is None else x
    dated = not isinstance(x, np.ndarray) or x.dtype.kind not in "iuf"
    if parts is None and split is not None:
        parts = ["train"] * split + ["validation"] * (count - split)
    baselines = dict(baselines or {})
    if naive is not None and "naive" not in baselines:
        baselines["naive"] = np.asarray(naive, dtype=float).reshape(count, -1)
    held = [k for k, part in enumerate(parts or []) if part != "train"]
    begin = max(0, count - (tail if tail is not None else enlarged_rows(count, season, held[0] if held else None)))

    figure, grid = plt.subplots(outputs, 2, figsize=(15, 3.8 * outputs), squeeze=False,
                                gridspec_kw={"width_ratios": [3, 2]})
    names = ["output 1: the next value", "output 2: the value after"] if output_name is None else [output_name]
    for output in range(outputs):
        for column, (first, last) in enumerate([(0, count), (begin, count)]):
            panel = grid[output, column]
            xs = x[first:last]
            panel.plot(xs, actual[first:last, output], color="black", linewidth=0.8, label="actual")
            label = "network" if network is None else "forecast (the model's)"
            if column == 1 and bands is not None:
                for low, high, alpha in (("lower95", "upper95", 0.12), ("lower80", "upper80", 0.22)):
                    lower = np.asarray(bands[low], dtype=float).reshape(count, -1)[first:last, output]
                    upper = np.asarray(bands[high], dtype=float).reshape(count, -1)[first:last, output]
                    panel.fill_between(xs, lower, upper, color="tab:red", alpha=alpha, linewidth=0,
                                       label=f"{low[-2:]}% interval")
            panel.plot(xs, forecast[first:last, output], color="tab:red", linewidth=0.8, label=label)
            # A model without a network (a series too short for one) has only empty cells there.
            if network is not None and np.isfinite(np.asarray(network, dtype=float)).any():
                panel.plot(xs, np.asarray(network, dtype=float).reshape(count, -1)[first:last, output], color="tab:olive",
                           linewidth=0.7, label="network alone")
            if column == 1:
                for name, values in baselines.items():
                    colour, style, label = _BASELINE_STYLES.get(name, ("tab:brown", "--", name))
                    values = np.asarray(values, dtype=float).reshape(count, -1)
                    if not np.isfinite(values).any():
                        continue  # a forecaster that could not be fitted on this series
                    panel.plot(xs, values[first:last, min(output, values.shape[1] - 1)], color=colour,
                               linestyle=style, linewidth=0.7, label=label)
            for part, start, end in _spans(parts or []):
                if part in _PART_COLOURS and end >= first:
                    colour, label = _PART_COLOURS[part]
                    panel.axvspan(x[max(start, first)], x[end], color=colour, alpha=0.1, label=label)
            if column == 1:
                _fit_values(panel, [actual[first:last, output], forecast[first:last, output]]
                            + [np.asarray(bands[key], dtype=float).reshape(count, -1)[first:last, output]
                               for key in ("lower95", "upper95") if bands is not None and key in bands])
            if dated:
                _date_axis(panel)
            panel.set_xlim(xs[0], xs[-1])
            panel.grid(True, alpha=0.3)
            panel.set_xlabel(x_label or ("date" if dated else "row (window number)"))
            title = names[output] if output < len(names) else f"output {output + 1}"
            panel.set_title(title if column == 0 else f"{title}: the end, enlarged", fontsize="medium")
    # One legend for all panels, below them, so that it hides no data.
    handles, labels = grid[0, 1].get_legend_handles_labels()
    figure.legend(handles, labels, loc="lower center", ncol=len(labels), fontsize="small", frameon=False)
    figure.tight_layout(rect=(0, 0.07 / outputs, 1, 1))
    return _finish(figure, path)


def lag_labels(count=INPUTS):
    """"t-36" ... "t-1": input k of a window holds the value count - k + 1 steps back."""
    return [f"t-{count - k}" for k in range(count)]


def plot_sensitivity(table, path=None, input_labels=None, hybrid=False):
    """The 36 x 2 sensitivity table as a heat map: one row per output, one column per input,
    labelled by lag (t-36 the oldest value of the window, t-1 the newest). hybrid: the table
    is a hybrid model's network, which adds to a linear autoregression (the title says so)."""
    plt = _pyplot()
    table = np.asarray(table, dtype=float)
    if table.ndim != 2 or table.shape[1] != 2:
        raise ValueError(f"sensitivity table must have shape (inputs, 2), got {table.shape}")
    labels = input_labels if input_labels is not None else lag_labels(table.shape[0])
    figure, axes = plt.subplots(figsize=(13, 3.6))
    image = axes.imshow(table.T, aspect="auto", cmap="viridis", interpolation="nearest")
    axes.set_yticks([0, 1], ["output 1 (t)", "output 2 (t+1)"])
    axes.set_xticks(np.arange(table.shape[0]), labels, rotation=90, fontsize="small")
    axes.set_xlabel(f"input, by lag: t-{table.shape[0]} is input 1, the oldest value; "
                    f"t-1 is input {table.shape[0]}, the newest")
    axes.set_title("Sensitivity: sum over the rows of |output change| when one input is raised"
                   + (" (the network's part: it adds to a linear autoregression)" if hybrid else ""))
    figure.colorbar(image, ax=axes, fraction=0.03, pad=0.02)
    figure.tight_layout()
    return _finish(figure, path)


def plot_future(series, future, path=None, history=None, name="series"):
    """The end of the series and the forecast past it. series: SeriesColumn (or values);
    future: FutureForecast. Dates on the axis when both have them, else steps counted from
    the last value (0)."""
    plt = _pyplot()
    if not isinstance(series, SeriesColumn):
        series = SeriesColumn(name, np.asarray(series, dtype=float))
    shown = min(len(series.values), history or max(120, 4 * len(future.forecast)))
    values = series.values[-shown:]
    dated = series.dates is not None and future.dates is not None
    if dated:
        past_x, future_x = series.dates[-shown:], future.dates
    else:
        past_x, future_x = np.arange(1 - shown, 1), future.steps
    figure, axes = plt.subplots(figsize=(11, 4.5))
    axes.plot(past_x, values, color="black", linewidth=0.9, label=f"{series.name} (last {shown} values)")
    if future.bands is not None:
        for low, high, alpha in (("lower95", "upper95", 0.12), ("lower80", "upper80", 0.25)):
            axes.fill_between(future_x, future.bands[low], future.bands[high], color="tab:red", alpha=alpha, linewidth=0,
                              label=f"{low[-2:]}% interval")
    # The forecast line starts at the last known value, so the two read as one curve.
    axes.plot([past_x[-1], *future_x], [values[-1], *future.forecast], color="tab:red", linewidth=1.2,
              marker="o" if len(future.forecast) <= 60 else None, markersize=2.5,
              label=f"forecast, {len(future.forecast)} steps")
    if future.network is not None and not np.array_equal(future.network, future.forecast):
        axes.plot([past_x[-1], *future_x], [values[-1], *future.network], color="tab:olive", linewidth=0.8,
                  linestyle="--", label="network alone")
    axes.axvline(past_x[-1], color="tab:gray", linewidth=0.8, linestyle=":")
    if dated:
        _date_axis(axes)
        axes.set_xlabel("date")
    else:
        axes.set_xlabel("step (0: the last value of the series)")
    axes.set_ylabel(series.name)
    axes.set_title(f"Forecast of {series.name} past the end of the series")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="upper left", fontsize="small")
    figure.tight_layout()
    return _finish(figure, path)


# One colour each, the model's forecast alone in red, so no forecaster is mistaken for it.
_BACKTEST_COLOURS = {"default": "tab:red", "network": "tab:blue", "ets": "tab:green", "theta": "tab:purple", "arima": "tab:cyan",
                     "linear-ar": "tab:orange", "naive": "tab:gray", "seasonal-naive": "tab:brown"}
_NAIVE_KEYS = ("naive", "seasonal-naive")
_BACKTEST_NAMES = {"default": "forecast (the model's)", "network": "network alone", "ets": "exponential smoothing",
                   "theta": "theta", "arima": "ARIMA", "linear-ar": "linear AR(36)", "naive": "last value", "seasonal-naive": "seasonal naive"}


# A far step that fewer origins reach (the last ones of a short test part) has an RMSE of one
# or two errors: drawn, it would dive to near zero or leap, and say nothing about the step.
_LEAST_STEP_ORIGINS = 5


def backtest_steps(metrics):
    """The test backtest of a metrics dict: (origins, steps array, {forecaster: RMSE array},
    far steps left out because fewer than five origins reach them), or None when the model has
    none."""
    test = ((metrics.get("backtest") or {}).get("test") or {}) if isinstance(metrics, dict) else {}
    rows = test.get("steps") or []
    reached = [row for row in rows if (row.get("origins") or 0) >= _LEAST_STEP_ORIGINS]
    left_out = len(rows) - len(reached) if reached else 0
    rows = reached or rows
    if not rows:
        return None
    steps = np.array([row["step"] for row in rows])
    keys = [key for key in rows[0] if key not in ("step", "origins")]
    errors = {key: np.array([(row.get(key) or {}).get("rmse") if (row.get(key) or {}).get("rmse") is not None
                             else np.nan for row in rows], dtype=float) for key in keys}
    return test.get("origins", 0), steps, errors, left_out


def plot_backtest(backtest, path=None):
    """RMSE by step ahead from the origins of the test part: the model's forecast, the network
    alone and the classical forecasters (backtest as backtest_steps answers it; the count of
    far steps left out may be absent)."""
    plt = _pyplot()
    origins, steps, errors = backtest[:3]
    left_out = backtest[3] if len(backtest) > 3 else 0
    figure, axes = plt.subplots(figsize=(11.5, 4.5))
    # As tall as the forecasters that model the series: the last value on a seasonal series
    # errs by the season's swing and would squeeze them into a line at the bottom.
    drawn = {key: np.asarray(values, dtype=float) for key, values in errors.items() if np.isfinite(values).any()}
    highest = {key: float(np.nanmax(values)) for key, values in drawn.items()}
    modelled = max((high for key, high in highest.items() if key not in _NAIVE_KEYS), default=0.0)
    off = {key for key, high in highest.items() if modelled > 0.0 and high > 3.0 * modelled}
    for key, values in drawn.items():
        label = _BACKTEST_NAMES.get(key, key)
        if key in off:
            label += f" (off the top: up to {highest[key]:.4g})"
        axes.plot(steps, values, linewidth=2.0 if key == "default" else 0.9, marker="o" if len(steps) <= 30 else None,
                  markersize=3, label=label, color=_BACKTEST_COLOURS.get(key, "tab:olive"))
    if off:
        axes.set_ylim(0.0, 1.1 * max(high for key, high in highest.items() if key not in off))
    axes.set_xlabel("steps ahead")
    axes.set_ylabel("RMSE (series units)")
    title = f"Error by step ahead, from {origins} origins in the test part"
    if left_out:
        title += f" (the last {left_out} steps, which fewer than {_LEAST_STEP_ORIGINS} reach, left out)"
    axes.set_title(title)
    axes.xaxis.get_major_locator().set_params(integer=True)
    axes.grid(True, alpha=0.3)
    # Beside the lines, not over them: eight forecasters fill a corner the lines often run through.
    axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, fontsize="small")
    figure.tight_layout()
    return _finish(figure, path)


# -- the program -------------------------------------------------------------------------------

def _manifest(folder):
    path = Path(folder) / "manifest.json"
    if not path.is_file():
        return {}
    try:
        manifest = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as error:
        raise PlotInputError(f"{path}: not a readable manifest ({error})") from None
    except RecursionError:
        # The decoder counts its levels against the interpreter's limit instead of overflowing.
        raise PlotInputError(f"{path}: not a readable manifest (nested too deeply)") from None
    return manifest if isinstance(manifest, dict) else {}


def _cost_files(folder):
    top = folder / "cost-history.csv"
    if top.exists():
        return [top]
    members = sorted(folder.glob("member-*/cost-history.csv"),
                     key=lambda p: int(re.sub(r"\D", "", p.parent.name) or 0))
    if not members:
        raise PlotInputError(f"cannot read {top}: No such file or directory")
    return members


def _write_all(pictures, folder):
    """Draws every picture to a temporary file beside its target, then moves them all into
    place: a failure leaves the old pictures as they were. A link is written through; a
    target that is not a regular file (a FIFO, a device) is written in place."""
    staged = []
    try:
        for name, draw in pictures:
            target = Path(os.path.realpath(folder / name))
            try:
                handle, temporary = tempfile.mkstemp(prefix=f".{target.name}.tmp-", dir=target.parent)
            except OSError:
                handle, temporary = None, None  # an unwritable folder: the file itself, in place
            if handle is not None:
                os.close(handle)
            staged.append((target, temporary))
            draw(temporary or target, format="png")
        for target, temporary in staged:
            if temporary is None:
                continue
            if target.exists() and not target.is_file():
                with open(temporary, "rb") as source, open(target, "wb") as sink:
                    sink.write(source.read())
                os.unlink(temporary)
            else:
                if target.exists():
                    os.chmod(temporary, target.stat().st_mode & 0o7777)
                else:
                    os.chmod(temporary, 0o666 & ~_umask())
                os.replace(temporary, target)
    finally:
        for _, temporary in staged:
            if temporary is not None and os.path.exists(temporary):
                os.unlink(temporary)
    return [folder / name for name, _ in pictures]


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _saver(function, *arguments, **options):
    def draw(path, format):
        figure = function(*arguments, **options)
        figure.savefig(path, dpi=110, format=format)
        _pyplot().close(figure)
    return draw


def _metrics(folder):
    """metrics.json of a model folder as a dict ({} when absent or unreadable)."""
    try:
        metrics = json.loads((folder / "metrics.json").read_text(encoding="utf-8"))
    except (OSError, ValueError, RecursionError):
        return {}
    return metrics if isinstance(metrics, dict) else {}


def _season(folder, manifest):
    """The seasonal period the model used (metrics.json, else the manifest), or None."""
    season = _metrics(folder).get("season")
    season = season if season is not None else manifest.get("season")
    return season if isinstance(season, int) and not isinstance(season, bool) and season > 0 else None


def plot_output_folder(folder, sensitivity=None, future=None, series=None, column=None, date_column=None,
                       delimiter=None, history=None, baselines=True, output_folder=None):
    """Draws costs.png, forecast.png, and with their files sensitivity.png and future.png,
    from a model folder (or an older `rnnkit train` folder); answers the paths written.
    Every file is read and checked first: PlotInputError names the first problem, and then
    nothing is drawn."""
    folder = Path(folder)
    if not folder.is_dir():
        raise PlotInputError(f"{folder} is not a folder")
    manifest = _manifest(folder)
    # A model of a series too short for the network has no members and so no training costs.
    without_network = isinstance(manifest.get("members"), list) and not manifest["members"]
    costs = None if without_network else read_cost_history(_cost_files(folder))
    manifest_dates = manifest.get("date-column", manifest.get("dateColumn"))
    rows = read_forecast(folder / "forecast.csv", date_column=manifest_dates if isinstance(manifest_dates, str) else None)
    if len(rows.rows) < 2:
        raise PlotInputError(f"{folder / 'forecast.csv'}: one row belongs to the train, validation or test part; "
                             "forecast.png needs two")
    table = read_sensitivity(sensitivity) if sensitivity is not None else None
    if (future is None) != (series is None):
        raise PlotInputError("the future picture needs both a forecast file and the series file")
    if future is not None:
        ahead = read_future(future)
        # Read the series the way the model was trained, unless told otherwise.
        if date_column is None and ("date-column" in manifest or "dateColumn" in manifest):
            date_column = manifest_dates if isinstance(manifest_dates, str) and manifest_dates else "none"
        if delimiter is None and manifest.get("delimiter"):
            delimiter = _delimiter(manifest["delimiter"], folder / "manifest.json")
        if column is None and isinstance(manifest.get("column"), str) and manifest["column"]:
            column = manifest["column"]
        values = read_series(series, column, date_column, delimiter)
        if values.date_cells and ahead.date_cells:
            # A few forecast dates such as 7/1/2024 .. 12/1/2024 read as steadily day-first as
            # month-first; after the series' own dates they read as the series does.
            ahead.dates = read_dates(values.date_cells + ahead.date_cells)[len(values.date_cells):]

    pictures = [] if costs is None else [("costs.png", _saver(plot_costs, None, members=costs.members,
                                                              validation_label=costs.validation_label))]
    pictures += [("forecast.png", _saver(plot_forecast, rows.actual, rows.forecast,
                                        x=rows.dates if rows.dates is not None else rows.rows, parts=rows.parts,
                                        baselines=rows.baselines if baselines else None,
                                        season=_season(folder, manifest),
                                        x_label=f"{rows.date_column} of the row" if rows.dates
                                        else "row of forecast.csv (window number)",
                                        network=rows.network, bands=rows.bands))]
    backtest = backtest_steps(_metrics(folder))
    if backtest is not None:
        pictures.append(("backtest.png", _saver(plot_backtest, backtest)))
    if table is not None:
        pictures.append(("sensitivity.png", _saver(plot_sensitivity, table, hybrid=bool(manifest.get("hybrid")))))
    if future is not None:
        pictures.append(("future.png", _saver(plot_future, values, ahead, history=history)))
    output_folder = Path(output_folder) if output_folder is not None else folder
    try:
        output_folder.mkdir(parents=True, exist_ok=True)  # a new folder for the pictures, as train's -o
    except OSError as error:
        raise PlotInputError(f"cannot make the folder {output_folder}: {error.strerror or error}") from None
    return _write_all(pictures, output_folder)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m rnnkit.plotting",
        description="Draw PNG pictures from a model folder (costs.png, forecast.png, and with their files "
                    "sensitivity.png and future.png). Exit status: 0 done, 1 a file is missing, empty, cut short "
                    "or malformed, or a picture cannot be written (nothing is written then), 2 wrong arguments.")
    parser.add_argument("folder", help="model folder holding cost-history.csv and forecast.csv")
    parser.add_argument("--sensitivity", metavar="FILE", help="CSV written by `rnnkit sensitivity`")
    parser.add_argument("--future", metavar="FORECAST.csv", help="CSV written by `rnnkit forecast` (needs --series)")
    parser.add_argument("--series", metavar="SERIES.csv", help="the series the forecast continues")
    parser.add_argument("--column", help="series column (name or 1-based number; default: the model's)")
    parser.add_argument("--date-column", help="date column of the series (name, number or 'none')")
    parser.add_argument("--delimiter", help="delimiter of the series file (default: detected)")
    parser.add_argument("--history", type=int, metavar="N", help="values of the series shown before the forecast")
    parser.add_argument("--no-baselines", action="store_true", help="leave the baselines out of forecast.png")
    parser.add_argument("-o", "--output-folder", metavar="DIR", help="where the pictures go (default: the folder)")
    arguments = parser.parse_args(argv)
    if (arguments.future is None) != (arguments.series is None):
        parser.error("--future and --series go together")
    if arguments.history is not None and arguments.history < 2:
        parser.error("--history must be at least 2")
    delimiter = None
    if arguments.delimiter is not None:
        try:
            delimiter = rules.delimiter_of(arguments.delimiter)
        except ValueError as error:
            parser.error(f"--delimiter: {error}")
    try:
        for path in plot_output_folder(arguments.folder, arguments.sensitivity, arguments.future, arguments.series,
                                       arguments.column, arguments.date_column, delimiter, arguments.history,
                                       not arguments.no_baselines, arguments.output_folder):
            print(f"wrote {path}")
    except PlotInputError as error:
        print(f"rnnkit.plotting: error: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"rnnkit.plotting: error: cannot write the pictures: {error.strerror or error}"
              + (f": {error.filename}" if error.filename else ""), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
