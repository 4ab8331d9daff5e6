"""pandas in and out of the forecasting workflow: a Series or a DataFrame column as the series
to train on or forecast from (its dates kept), forecasts and metrics as DataFrames.

pandas is optional: it is imported only here, and only when a pandas object is given or a
DataFrame asked for, so everything else works without it.
"""
import sys

import numpy as np

# The forecast table's own columns; every other per-step list of the core (intervals, ...)
# is passed through after "forecast".
TABLE_KEYS = ("column", "date-column", "steps", "dates", "forecast")
INTERVAL_COLUMNS = ("lower80", "upper80", "lower95", "upper95")


def _pandas():
    try:
        import pandas
    except ImportError as error:
        raise ImportError("this needs pandas (Debian: apt-get install python3-pandas; pip: rnnkit[pandas])") \
            from error
    return pandas


def is_pandas(data):
    """Whether data is a pandas Series or DataFrame; pandas is not imported for the answer
    (an object of pandas cannot exist before pandas is)."""
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(data, (pandas.Series, pandas.DataFrame))


def _date_texts(values):
    """Dates as the series reader reads them: ISO dates, with the time of day when any has one."""
    pandas = _pandas()
    if not (pandas.api.types.is_datetime64_any_dtype(values) or isinstance(values, pandas.DatetimeIndex)):
        return [str(value) for value in values]
    stamps = pandas.DatetimeIndex(values)
    if stamps.hasnans:
        raise ValueError(f"the dates hold a missing value at position {int(np.flatnonzero(stamps.isna())[0])}")
    whole_days = bool((stamps == stamps.normalize()).all())
    return list(stamps.strftime("%Y-%m-%d" if whole_days else "%Y-%m-%d %H:%M:%S"))


def series_table(data, column=None, date_column=None):
    """(column name, values, dates as text or None) of a pandas Series or of one column of a
    DataFrame. A Series gives its name (or `column`, or "value") and, with a DatetimeIndex
    (or a PeriodIndex), its dates. A DataFrame needs `column` (unless it has a single column); its dates come
    from `date_column`, else a DatetimeIndex, else its only column of datetimes."""
    pandas = _pandas()
    if isinstance(data.index, pandas.PeriodIndex):
        data = data.to_timestamp()  # months or quarters as their first day
    if isinstance(data, pandas.Series):
        name = column if column is not None else (str(data.name) if data.name is not None else "value")
        dates = _date_texts(data.index) if isinstance(data.index, pandas.DatetimeIndex) else None
        return name, data.to_numpy(dtype=float, na_value=np.nan), dates
    columns = [str(name) for name in data.columns]
    if column is None:
        if len(columns) != 1:
            raise ValueError(f"a DataFrame needs column=, one of {columns}")
        column = columns[0]
    if str(column) not in columns:
        raise ValueError(f"column {column!r} is not in the DataFrame (columns: {columns})")
    values = data.iloc[:, columns.index(str(column))]
    if date_column is not None:
        if str(date_column) not in columns:
            raise ValueError(f"date_column {date_column!r} is not in the DataFrame (columns: {columns})")
        dates = _date_texts(data.iloc[:, columns.index(str(date_column))])
    elif isinstance(data.index, pandas.DatetimeIndex):
        dates = _date_texts(data.index)
    else:
        dated = [k for k, kind in enumerate(data.dtypes) if pandas.api.types.is_datetime64_any_dtype(kind)]
        dates = _date_texts(data.iloc[:, dated[0]]) if len(dated) == 1 else None
    try:
        numbers = values.to_numpy(dtype=float, na_value=np.nan)
    except (TypeError, ValueError):
        raise ValueError(f"column {column!r} does not hold numbers") from None
    return str(column), numbers, dates


def forecast_frame(forecast):
    """A Forecast as a DataFrame indexed by date (or by step when the series has no dates):
    the column "forecast", then the core's other per-step columns (intervals first)."""
    pandas = _pandas()
    columns = {"forecast": np.asarray(forecast.forecast, dtype=float)}
    extra = forecast.extra_columns
    for name in [*[c for c in INTERVAL_COLUMNS if c in extra], *[c for c in extra if c not in INTERVAL_COLUMNS]]:
        columns[name] = np.asarray(extra[name])
    if forecast.dates:
        index = pandas.DatetimeIndex(pandas.to_datetime(list(forecast.dates)), name="date")
    else:
        index = pandas.Index(np.asarray(forecast.steps, dtype=int), name="step")
    return pandas.DataFrame(columns, index=index)


def extra_table_columns(result):
    """The per-step lists of a forecast answer beyond steps, dates and forecast."""
    steps = len(result.get("steps", []))
    return {key: value for key, value in result.items()
            if key not in TABLE_KEYS and isinstance(value, list) and len(value) == steps}


def metrics_frame(metrics):
    """The error figures of a metrics dict as a DataFrame indexed by (part, output,
    forecaster) with columns rows, rmse and mae: one row per forecaster of each output of
    the test and validation parts."""
    pandas = _pandas()
    records = []
    for part in ("test", "validation"):
        for entry in metrics.get(part) or []:
            for forecaster, figures in entry.items():
                if isinstance(figures, dict) and "rmse" in figures:
                    records.append({"part": part, "output": entry.get("output"), "forecaster": forecaster,
                                    "rows": entry.get("rows"), "rmse": figures.get("rmse"),
                                    "mae": figures.get("mae")})
    frame = pandas.DataFrame.from_records(records, columns=["part", "output", "forecaster", "rows", "rmse", "mae"])
    return frame.set_index(["part", "output", "forecaster"])
