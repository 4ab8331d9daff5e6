"""python3 -m rnnkit.fleet train | forecast: the fleet's command line."""
import argparse
import os
import signal
import sys
from pathlib import Path

from ..workflow import largest_horizon
from .cluster import open_cluster
from .run import (FleetError, FleetUsageError, check_output_folder, check_resume, fleet_lock,
                  forecast_fleet, read_fleet_file, train_fleet)
from .sources import FleetInputError
from .summary import beaten

# The series options of `rnnkit train`, passed on to every series only when given, so the
# defaults stay in the forecasting component (rnnkit train --help tells them):
# (option, train_model keyword, type, choices, help).
TRAIN_OPTIONS = [
    ("--transform", "transform", str, ("change", "level"), "change (default) or level"),
    ("--normalization", "normalization", str, ("shared", "per-channel"), "shared (default) or per-channel"),
    ("--validation-fraction", "validation_fraction", float, None, "newest windows before the test part (default 0.2)"),
    ("--test-fraction", "test_fraction", float, None, "newest windows, for the report only (default 0.2)"),
    ("--missing", "missing", str, ("interpolate", "drop", "refuse"),
     "gaps inside a series: interpolate (default), drop or refuse; gaps at the ends are dropped"),
    ("--season", "season", int, None, "seasonal period, 1 for none (default: detected)"),
    ("--horizon", "horizon", int, None, "steps ahead each model is judged over (default: two seasons, at least 12)"),
    ("--patience", "patience", int, None, "a member stops after this many epochs without a better validation cost"),
    ("--batch-windows", "batch-windows", int, None, "training windows per weight update, taken in turn (0: every window)"),
    ("--epochs", "epochs", int, None, "epochs per network"),
    ("--ensemble", "ensemble", int, None, "networks per series, their forecasts averaged"),
    ("--threads", "threads", int, None, "members of one series trained at once (fleet default 1: a task owns a core)"),
    ("--seed", "seed", int, None, "seed of every series (default: drawn once for the fleet, kept for --resume)"),
    ("--best-by", "best_by", str, ("validation", "final"), "validation (default) or final"),
    ("--init-scale", "init_scale", float, None, "factor on the first layer's and its loop's initial weights"),
    ("--init-scale-all", "init_scale_all", float, None, "factor on every other synapse's initial weights"),
    ("--init-output-scale", "init_output_scale", float, None, "factor on the output synapse's initial weights"),
    ("--init-output-bias", "init_output_bias", float, None, "factor on the output biases' initial values"),
    ("--norm-range", "norm_range", float, None, "scaling range of the network's inputs and outputs"),
    ("--warm-up", "warm_up", int, None, "first epochs trained without validation, keeping no best"),
    ("--output-scaling", "output_scaling", str, ("symmetric", "span"), "symmetric (default) or span"),
]
# The short names `rnnkit train` gives some of them.
SHORT_NAMES = {"--epochs": "-e", "--horizon": "-H"}
# Switches of `rnnkit train` that turn a setting on, or off with --no-: (option, train_model keyword, help).
TRAIN_SWITCHES = [
    ("--hybrid", "hybrid", "the core's hybrid model, or --no-hybrid the network alone (see rnnkit train --help)"),
]
EXIT_FAILED_SERIES = 1
# A run that could not finish (no worker, a file that cannot be written) also answers 1.
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130


def _add_cluster_options(command):
    where = command.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of a local cluster on this machine (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="use the running Dask cluster whose scheduler is at ADDRESS (e.g. tcp://host:8786); "
                            "every worker must see DATA and DIR under the same paths")
    command.add_argument("--progress", choices=("auto", "bar", "lines", "none"), default="auto",
                         help="fleet progress on standard error (default auto: a bar on a terminal)")


def parser():
    top = argparse.ArgumentParser(prog="python3 -m rnnkit.fleet",
                                  description="Train and forecast many series at once on a Dask cluster.")
    commands = top.add_subparsers(dest="command", required=True)

    train = commands.add_parser(
        "train", help="one model folder per series: DIR/<series>/",
        description="Trains one model per series, each exactly as `rnnkit train FILE --series --column C` "
                    "would, as tasks on a Dask cluster. DATA is a wide CSV file (one column per series), a long "
                    "table (with --id-column and --value-column) or a folder of CSV files (one series each).")
    train.add_argument("data", metavar="DATA", help="wide CSV file, long CSV table, or folder of CSV files")
    train.add_argument("-o", "--output-dir", required=True, metavar="DIR", help="folder of the model folders")
    train.add_argument("--columns", help="wide file: the series columns, comma-separated, by name or number "
                                         "(default: every numeric column but the dates)")
    train.add_argument("--column", help="folder of files: the series column of every file (default: the last "
                                        "numeric column)")
    train.add_argument("--id-column", help="long table: the column naming the series")
    train.add_argument("--value-column", help="long table: the column of values")
    train.add_argument("--date-column", help="the dates' column (long table: copied beside the values; "
                                             "otherwise as for rnnkit train)")
    train.add_argument("--delimiter", help="cell delimiter: ',', ';' or 'tab' (default: detected)")
    for option, keyword, kind, choices, text in TRAIN_OPTIONS:
        names = (SHORT_NAMES[option], option) if option in SHORT_NAMES else (option,)
        train.add_argument(*names, dest=keyword, type=kind, choices=choices, help=text)
    for option, keyword, text in TRAIN_SWITCHES:
        train.add_argument(option, dest=keyword, action=argparse.BooleanOptionalAction, default=None, help=text)
    train.add_argument("--resume", action="store_true",
                       help="keep every model folder already in DIR and train only the missing series")
    _add_cluster_options(train)

    forecast = commands.add_parser(
        "forecast", help="every model's forecast in one long table",
        description="Forecasts H steps past the end of every series of a fleet trained into DIR, reading the "
                    "series from DATA (in the format the fleet was trained from), into one table: "
                    "series, step, date, forecast.")
    forecast.add_argument("models", metavar="DIR", help="the folder `fleet train` wrote")
    forecast.add_argument("data", metavar="DATA", help="the series, in the format used for training")
    forecast.add_argument("--horizon", type=int, required=True, metavar="H",
                          help="steps past the end (1 to the largest horizon the rnnkit core forecasts)")
    forecast.add_argument("-o", "--output", required=True, metavar="OUT.csv", help="the long table")
    _add_cluster_options(forecast)
    return top


def _fleet_input(arguments):
    data = Path(arguments.data)
    if not data.exists():
        raise FleetInputError(f"{data}: no such file or folder")
    delimiter = arguments.delimiter
    if arguments.id_column or arguments.value_column:
        if not (arguments.id_column and arguments.value_column):
            raise FleetInputError("a long table needs both --id-column and --value-column")
        if arguments.columns or arguments.column:
            raise FleetInputError("--columns and --column are for wide files and folders, not a long table")
        return {"format": "long", "data": str(data), "id_column": arguments.id_column,
                "value_column": arguments.value_column, "date_column": arguments.date_column,
                "delimiter": _delimiter(delimiter)}
    if data.is_dir():
        if arguments.columns:
            raise FleetInputError("--columns is for a wide file; a folder's files take --column")
        return {"format": "folder", "data": str(data), "column": arguments.column}
    if arguments.column:
        raise FleetInputError("a wide file takes --columns (every series its own column), not --column")
    columns = [c.strip() for c in arguments.columns.split(",") if c.strip()] if arguments.columns else None
    return {"format": "wide", "data": str(data), "columns": columns, "date_column": arguments.date_column,
            "delimiter": _delimiter(delimiter)}


def _delimiter(text):
    from .sources import delimiter_of
    return delimiter_of(text) if text else None


def _settings(arguments, fleet_input):
    settings = {keyword: getattr(arguments, keyword) for _, keyword, *_ in TRAIN_OPTIONS + TRAIN_SWITCHES}
    if fleet_input["format"] != "long":
        # A long table's series files are the fleet's own (the table's delimiter, told to
        # each task, and the dates found by the reader).
        settings["date_column"] = arguments.date_column
        settings["delimiter"] = arguments.delimiter
    return settings


class Stopped(BaseException):
    """SIGTERM or SIGHUP: leave like Ctrl-C, closing the cluster on the way out."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def _stop_on(number, _frame):
    raise Stopped(number)


def _remove_staging_of_fleet(output):
    from .run import read_fleet_file
    from .task import remove_staging_leftovers
    try:
        series = read_fleet_file(output)["series"]
    except (FleetError, KeyError):
        return
    for entry in series:
        remove_staging_leftovers(Path(output) / entry["folder"])


def _describe(error):
    """One line for an OSError: what failed and on which path."""
    reason = error.strerror or str(error)
    return f"{error.filename}: {reason}" if error.filename else reason


def _check_destination(path):
    """Refuses, before any cluster starts, a forecast table that could not be written."""
    folder = Path(path).parent
    if not folder.is_dir():
        raise OSError(2, "no such folder for the forecast table", str(folder))
    if not os.access(folder, os.W_OK | os.X_OK):
        raise OSError(13, "cannot write the forecast table there", str(folder))


def main(argv=None):
    arguments = parser().parse_args(argv)
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, _stop_on)
    if getattr(arguments, "workers", None) is not None and arguments.workers < 1:
        print("fleet: error: --workers must be at least 1", file=sys.stderr)
        return EXIT_USAGE
    try:
        if arguments.command == "train":
            fleet_input = _fleet_input(arguments)
            settings = _settings(arguments, fleet_input)
            # Refused before a cluster is started for nothing.
            check_output_folder(arguments.output_dir)
            if arguments.resume:
                check_resume(fleet_input, arguments.output_dir, settings)
            # Refused before a cluster is started for nothing, and held until the fleet ends.
            with fleet_lock(arguments.output_dir), open_cluster(arguments.workers, arguments.scheduler) as client:
                rows = train_fleet(client, fleet_input, arguments.output_dir, settings,
                                   resume=arguments.resume, progress=arguments.progress)
            failed = [row for row in rows if row["status"] == "failed"]
            for row in failed:
                print(f"fleet: {row['series']}: {row['message']}", file=sys.stderr)
            lost = beaten(rows)
            if lost:
                names = ", ".join(f"{row['series']} ({' and '.join(better)})" for row, better in lost[:10])
                print(f"fleet: a baseline beats the network on the test part of {len(lost)} of {len(rows)} series: "
                      f"{names}{', ...' if len(lost) > 10 else ''} (verdict in fleet-summary.csv)", file=sys.stderr)
            print(f"fleet: {len(rows) - len(failed)} of {len(rows)} series have a model in {arguments.output_dir}; "
                  f"summary in {Path(arguments.output_dir) / 'fleet-summary.csv'}", file=sys.stderr)
            return EXIT_FAILED_SERIES if failed else 0
        if not 1 <= arguments.horizon <= largest_horizon():
            print(f"fleet: error: --horizon must be from 1 to {largest_horizon()}", file=sys.stderr)
            return EXIT_USAGE
        read_fleet_file(arguments.models)
        _check_destination(arguments.output)
        with open_cluster(arguments.workers, arguments.scheduler) as client:
            written, missing, failures = forecast_fleet(client, arguments.models, arguments.data, arguments.horizon,
                                               arguments.output, progress=arguments.progress)
        for series in missing:
            print(f"fleet: {series}: no model (its training failed or has not run); left out", file=sys.stderr)
        for series, message in failures:
            print(f"fleet: {series}: {message}", file=sys.stderr)
        print(f"fleet: {written} forecast rows in {arguments.output}", file=sys.stderr)
        return EXIT_FAILED_SERIES if failures else 0
    except (FleetUsageError, FleetInputError) as error:
        print(f"fleet: error: {error}", file=sys.stderr)
        return EXIT_USAGE
    except FleetError as error:
        print(f"fleet: error: {error}", file=sys.stderr)
        return EXIT_FAILED
    except OSError as error:
        print(f"fleet: error: {_describe(error)}", file=sys.stderr)
        return EXIT_FAILED
    except (KeyboardInterrupt, Stopped) as stop:
        if arguments.command == "train":
            if not arguments.scheduler:
                # The local workers are gone now; a remote one may still be finishing a task.
                _remove_staging_of_fleet(arguments.output_dir)
            print("fleet: stopped; the model folders written so far are complete (train again with --resume)",
                  file=sys.stderr)
        else:
            print("fleet: stopped; no forecast table was written (run the forecast again)", file=sys.stderr)
        return 128 + stop.number if isinstance(stop, Stopped) else EXIT_INTERRUPTED
