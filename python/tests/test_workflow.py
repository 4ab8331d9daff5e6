"""The forecasting workflow from Python: the same model folder as the C++ API, Ctrl-C,
forecasts past the end, loading and refused input."""
import json
import os
import signal
import subprocess

import numpy as np
import pytest

try:
    import pandas
except ImportError:  # the tests that need it are skipped by their fixture
    pandas = None

from rnnkit import RnnkitError
from rnnkit import workflow

QUICK = dict(seed=3, epochs=3, ensemble=1)


@pytest.fixture
def series_csv(tmp_path):
    """200 monthly values of a seasonal series with a date column (no random draws)."""
    t = np.arange(200)
    values = 10 + 3 * np.sin(t * 2 * np.pi / 12) + 0.02 * t + 0.5 * np.sin(t * 1.7)
    path = tmp_path / "series.csv"
    lines = ["date;Level"] + [f"{1950 + k // 12:04d}-{k % 12 + 1:02d};{v!r}" for k, v in enumerate(values.tolist())]
    path.write_text("\n".join(lines) + "\n")
    return path


def folder_contents(root):
    return {os.path.relpath(os.path.join(base, name), root): open(os.path.join(base, name), "rb").read()
            for base, _, names in os.walk(root) for name in names}


def test_same_model_folder_from_python_and_from_the_cpp_api(series_csv, tmp_path):
    driver = os.environ.get("RNNKIT_FORECAST_DRIVER")
    if not driver:
        pytest.skip("RNNKIT_FORECAST_DRIVER (the C++ test driver) is not set; ctest sets it")
    settings = dict(QUICK, ensemble=2, validation_fraction=0.15)
    model = workflow.train_model(series_csv, tmp_path / "python", column="level", **settings)
    assert not model.stopped
    subprocess.run([driver, str(series_csv), str(tmp_path / "cpp"),
                    '{"column":"level","seed":3,"epochs":3,"ensemble":2,"validation-fraction":0.15}'],
                   check=True, capture_output=True)
    python_files = folder_contents(tmp_path / "python")
    assert set(python_files) == {"manifest.json", "metrics.json", "forecast.csv", "cost-history.csv",
                                 "member-1/weights.txt", "member-1/best-weights.txt",
                                 "member-2/weights.txt", "member-2/best-weights.txt"}
    assert python_files == folder_contents(tmp_path / "cpp")


def test_same_model_folder_from_python_and_from_the_program(series_csv, tmp_path):
    program = os.environ.get("RNNKIT_CLI")
    if not program or not os.access(program, os.X_OK):
        pytest.skip("RNNKIT_CLI (the built rnnkit program) is not set; ctest sets it")
    model = workflow.train_model(series_csv, tmp_path / "python", column="level", seed=3, epochs=3, ensemble=2,
                                 validation_fraction=0.15)
    assert not model.stopped
    subprocess.run([program, "train", str(series_csv), "--series", "--column", "level", "--seed", "3", "--epochs", "3",
                    "--ensemble", "2", "--validation-fraction", "0.15", "--progress", "none",
                    "-o", str(tmp_path / "program")], check=True, capture_output=True)
    assert folder_contents(tmp_path / "python") == folder_contents(tmp_path / "program")


def test_train_model_returns_manifest_and_metrics(series_csv, tmp_path):
    seen = []
    model = workflow.train_model(series_csv, tmp_path / "model", progress=seen.append, **QUICK)
    assert model.manifest["column"] == "Level"
    assert model.manifest["date-column"] == "date"
    assert model.manifest["delimiter"] == ";"
    assert model.manifest["season"] == 12
    assert model.manifest["members"] == [{"member": 1, "seed": 3, "folder": "member-1"}]
    assert [p.epoch for p in seen] == [1, 2, 3]
    assert model.metrics["test"][0]["rows"] == 33
    assert set(model.metrics["test"][0]) == {"output", "rows", "default", "network", "ets", "theta", "arima", "naive",
                                             "seasonal-naive", "linear-ar"}
    loaded = workflow.load_model(tmp_path / "model")
    assert loaded.manifest == model.manifest and loaded.metrics == model.metrics


def test_ctrl_c_stops_after_the_current_epoch_and_keeps_the_model(series_csv, tmp_path):
    before = signal.getsignal(signal.SIGINT)

    def interrupt_at_two(progress):
        if progress.epoch == 2:
            os.kill(os.getpid(), signal.SIGINT)

    model = workflow.train_model(series_csv, tmp_path / "model", progress=interrupt_at_two, seed=3, epochs=40,
                                  ensemble=1)
    assert model.stopped
    assert model.metrics["stopped"] is True
    assert model.metrics["members"][0]["epochs-trained"] == 2
    assert (tmp_path / "model" / "member-1" / "weights.txt").is_file()
    assert model.path == str(tmp_path / "model")
    assert signal.getsignal(signal.SIGINT) is before

    # Over a model, a stopped run leaves it as it was and keeps what it trained beside it.
    kept = folder_contents(tmp_path / "model")
    again = workflow.train_model(series_csv, tmp_path / "model", progress=interrupt_at_two, seed=4, epochs=40,
                                  ensemble=1)
    assert again.stopped and again.path == str(tmp_path / "model.stopped")
    assert folder_contents(tmp_path / "model") == kept
    assert workflow.load_model(again.path).manifest["seed"] == 4


def test_a_failing_progress_callback_leaves_the_earlier_model_as_it_was(series_csv, tmp_path):
    workflow.train_model(series_csv, tmp_path / "model", **QUICK)
    before = folder_contents(tmp_path / "model")

    def broken(progress):
        if progress.epoch == 2:
            raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        workflow.train_model(series_csv, tmp_path / "model", progress=broken, seed=4, epochs=5, ensemble=1)
    assert folder_contents(tmp_path / "model") == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["model", "series.csv"]


def test_forecast_past_the_end(series_csv, tmp_path):
    workflow.train_model(series_csv, tmp_path / "model", **QUICK)
    result = workflow.forecast(tmp_path / "model", series_csv, 4, output=tmp_path / "ahead.csv")
    assert list(result.steps) == [1, 2, 3, 4]
    assert result.dates == ["1966-09", "1966-10", "1966-11", "1966-12"]
    assert np.all(np.isfinite(result.forecast))
    lines = (tmp_path / "ahead.csv").read_text().splitlines()
    assert lines[0] == "step,date,forecast,lower80,upper80,lower95,upper95,network"
    table = np.array([[float(x) for x in line.split(",")[2:]] for line in lines[1:]])
    for column, values in enumerate((result.forecast, result.lower80, result.upper80, result.lower95, result.upper95,
                                     result.network)):
        assert table[:, column].tolist() == values.tolist()
    assert np.all(result.lower95 <= result.lower80) and np.all(result.lower80 <= result.forecast)
    assert np.all(result.forecast <= result.upper80) and np.all(result.upper80 <= result.upper95)
    # The classical forecasters the plan uses at those steps, each with the form it took on every value.
    manifest = json.loads((tmp_path / "model" / "manifest.json").read_text())
    used = {key for step in manifest["forecast"]["combination"][:4] for key in step} - {"network"}
    assert set(result.forecasters) == used
    assert result.forecasters.get("ets", "ets(").startswith("ets(")
    with pytest.raises(RnnkitError, match="contradicts"):
        workflow.forecast(tmp_path / "model", series_csv, 4, transform="level")
    # The same values as an array: read as the model's column, without dates.
    values = [float(line.split(";")[1]) for line in series_csv.read_text().splitlines()[1:]]
    from_array = workflow.forecast(tmp_path / "model", np.array(values), 4)
    assert from_array.column == "Level" and from_array.dates == []
    assert from_array.forecast.tolist() == result.forecast.tolist()
    # A bare weight file (the one the folder uses) names no column: the array is its one column.
    # It is the network alone, on the series as it is (the folder takes the season out first),
    # with no intervals: those come from a model folder's backtest.
    from_weights = workflow.forecast(tmp_path / "model" / "member-1" / "best-weights.txt", np.array(values), 4)
    assert from_weights.forecast.tolist() == from_weights.network.tolist()
    assert np.all(np.isfinite(from_weights.forecast)) and from_weights.lower80 is None
    # A refused value is reported against the array, not the temporary file that held it.
    values[40] = 1e200
    with pytest.raises(RnnkitError, match="^the array: line 42, column 1 \\(Level\\): '1e\\+200'"):
        workflow.forecast(workflow.load_model(tmp_path / "model"), np.array(values), 4)


@pytest.mark.parametrize("call, message", [
    (lambda model, data: workflow.forecast(model, data, 0), "from 1 to 100000,"),
    (lambda model, data: workflow.forecast(model, data, 2**31), "from 1 to 100000,"),
    (lambda model, data: workflow.forecast(model, data, 2, delimiter=b";"), "setting delimiter=b';'"),
    (lambda model, data: workflow.train_model(data, model.parent / "new", delimiter=b";", **QUICK),
     "setting delimiter=b';'"),
])
def test_settings_that_cannot_cross_to_the_library_are_refused(series_csv, tmp_path, call, message):
    with pytest.raises(ValueError, match=message):
        call(tmp_path / "model", series_csv)
    assert not (tmp_path / "new").exists()


def test_arrays_and_refused_values(series_csv, tmp_path):
    values = np.array([float(line.split(";")[1]) for line in series_csv.read_text().splitlines()[1:]])
    model = workflow.train_model(values, tmp_path / "from-array", **QUICK)
    assert model.manifest["column"] == "value"
    assert model.manifest["date-column"] is None
    bad = values.copy()
    bad[17] = np.inf
    with pytest.raises(ValueError, match=r"data\[17\]"):
        workflow.train_model(bad, tmp_path / "bad", **QUICK)
    with pytest.raises(RnnkitError, match="^the array: the series has 20 values, too few to train"):
        workflow.train_model(values[:20], tmp_path / "bad", **QUICK)
    broken = tmp_path / "broken.csv"
    lines = series_csv.read_text().splitlines()
    lines[3] = "1950-03;1e300"
    broken.write_text("\n".join(lines) + "\n")
    with pytest.raises(RnnkitError, match=r"broken.csv: line 4, column 2 \(Level\): '1e300' is too large") as error:
        workflow.train_model(broken, tmp_path / "bad", **QUICK)
    assert error.value.code == 2
    with pytest.raises(RnnkitError, match='unknown setting "epoch"'):
        workflow.train_model(series_csv, tmp_path / "bad", epoch=3)
    assert not (tmp_path / "bad").exists()


@pytest.mark.parametrize("missing, count, filled", [(None, 200, 2), ("interpolate", 200, 2), ("drop", 198, 0)])
def test_gaps_are_settled_by_the_missing_setting_and_counted(series_csv, tmp_path, missing, count, filled):
    lines = series_csv.read_text().splitlines()
    lines[5], lines[9] = "1950-05;NA", "1950-09;"
    gappy = tmp_path / "gappy.csv"
    gappy.write_text("\n".join(lines) + "\n")
    read = workflow.read_series(gappy, missing=missing)
    assert len(read.values) == count and np.all(np.isfinite(read.values))
    assert read.missing == {"filled": filled, "dropped": 2 - filled, "skipped-dates": 0, "rule": missing or "interpolate"}
    if filled:
        assert read.values[4] == pytest.approx((float(lines[4].split(";")[1]) + float(lines[6].split(";")[1])) / 2)
    model = workflow.train_model(gappy, tmp_path / "model", missing=missing, **QUICK)
    assert model.metrics["missing"] == read.missing and model.manifest["missing"] == (missing or "interpolate")
    with pytest.raises(RnnkitError, match=r"gappy.csv: line 6, column 2 \(Level\): a missing value inside") as error:
        workflow.train_model(gappy, tmp_path / "refused", missing="refuse", **QUICK)
    assert error.value.code == 2


def test_a_total_below_the_dates_is_left_out_not_read_as_the_newest_value(series_csv, tmp_path):
    footed = tmp_path / "footed.csv"
    footed.write_text(series_csv.read_text() + "Total;123456\n")
    lines = len(series_csv.read_text().splitlines())
    read = workflow.read_series(footed)
    assert read.left_out_lines == [lines + 1]
    assert np.array_equal(read.values, workflow.read_series(series_csv).values)
    model = workflow.train_model(footed, tmp_path / "model", **QUICK)
    assert model.metrics["left-out-lines"] == [lines + 1]


def test_progress_counts_each_members_epochs_and_says_when_there_is_a_validation_figure(series_csv, tmp_path):
    seen = []
    workflow.train_model(series_csv, tmp_path / "model", progress=seen.append, seed=3, epochs=5, warm_up=2,
                         ensemble=2, threads=1)
    assert [(p.member, p.members, p.epoch, p.epochs, p.validated) for p in seen] == [
        (member, 2, epoch, 5, epoch > 2) for member in (1, 2) for epoch in range(1, 6)]
    assert all((p.validation_cost > 0) == p.validated for p in seen)


@pytest.fixture
def monthly(series_csv):
    """The series of series_csv as pandas holds it: a Series named Level on month starts."""
    pytest.importorskip("pandas")
    read = workflow.read_series(series_csv)
    return pandas.Series(read.values, index=pandas.date_range("1950-01-01", periods=len(read.values), freq="MS"),
                         name="Level")


def test_a_pandas_series_keeps_its_name_and_dates(monthly, tmp_path):
    model = workflow.train_model(monthly, tmp_path / "model", **QUICK)
    assert model.manifest["column"] == "Level" and model.manifest["date-column"] == "date"
    assert model.manifest["season"] == 12
    ahead = workflow.forecast(model, monthly, 3)
    assert ahead.dates == ["1966-09-01", "1966-10-01", "1966-11-01"]
    frame = ahead.to_frame()
    assert list(frame.columns) == ["forecast", "lower80", "upper80", "lower95", "upper95", "network"]
    assert frame.index.name == "date"
    assert list(frame.index) == list(pandas.date_range("1966-09-01", periods=3, freq="MS"))
    assert frame["forecast"].tolist() == ahead.forecast.tolist()
    # The same values without dates: the frame is indexed by step.
    undated = workflow.forecast(model, monthly.to_numpy(), 3).to_frame()
    assert undated.index.name == "step" and list(undated.index) == [1, 2, 3]
    assert undated["forecast"].tolist() == ahead.forecast.tolist()


@pytest.mark.parametrize("shape", ["date index", "period index", "date column", "named date column"])
def test_a_dataframe_column_trains_the_same_model_as_the_series(monthly, tmp_path, shape):
    from_series = workflow.train_model(monthly, tmp_path / "series", **QUICK)
    frame = pandas.DataFrame({"Level": monthly, "other": np.arange(len(monthly))})
    settings = dict(QUICK)
    if shape == "period index":
        frame = frame.to_period("M")
    elif shape != "date index":
        frame = frame.rename_axis("month").reset_index()
    if shape == "named date column":
        frame["month"] = frame["month"].dt.strftime("%Y-%m")
        settings["date_column"] = "month"
    model = workflow.train_model(frame, tmp_path / "frame", column="Level", **settings)
    assert model.manifest["column"] == "Level" and model.manifest["date-column"] in ("date", "month")
    assert model.manifest["season"] == 12
    assert model.metrics == from_series.metrics
    with pytest.raises(ValueError, match="needs column="):
        workflow.train_model(frame, tmp_path / "refused", **QUICK)
    with pytest.raises(ValueError, match="'Lvl' is not in the DataFrame"):
        workflow.train_model(frame, tmp_path / "refused", column="Lvl", **QUICK)


def test_forecast_and_metrics_frames_carry_every_column(monthly, tmp_path):
    model = workflow.train_model(monthly, tmp_path / "model", **QUICK)
    metrics = model.metrics_frame()
    assert metrics.index.names == ["part", "output", "forecaster"] and list(metrics.columns) == ["rows", "rmse", "mae"]
    assert len(metrics) == 2 * 2 * 8  # parts, outputs, forecasters: the model's, the network and six others
    assert metrics.loc[("test", 2, "linear-ar"), "rmse"] == model.metrics["test"][1]["linear-ar"]["rmse"]
    # Further per-step columns of the core's table pass through, intervals first.
    table = workflow.Forecast("Level", np.array([1, 2]), np.array([1.0, 2.0]), [], None,
                              {"spread": [0.5, 0.6], "upper80": [1.5, 2.5], "lower80": [0.5, 1.5]})
    assert list(table.to_frame().columns) == ["forecast", "lower80", "upper80", "spread"]


def test_everything_but_the_frames_works_without_pandas(series_csv, tmp_path):
    code = ("import sys; sys.modules['pandas'] = None\n"
            "from rnnkit import workflow\n"
            f"model = workflow.train_model({str(series_csv)!r}, {str(tmp_path / 'model')!r}, seed=3, epochs=3, "
            "ensemble=1)\n"
            "ahead = workflow.forecast(model, model.path and [float(v) for v in range(200)], 2)\n"
            "try:\n    ahead.to_frame()\nexcept ImportError as error:\n    print(error)\n")
    done = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "this needs pandas" in done.stdout


@pytest.mark.parametrize("levels", [1_000, 100_000])
def test_deeply_nested_metrics_are_refused_without_recursion(series_csv, tmp_path, levels):
    workflow.train_model(series_csv, tmp_path / "model", **QUICK)
    (tmp_path / "model" / "metrics.json").write_text("[" * levels + "]" * levels)
    with pytest.raises(RnnkitError, match="model: metrics.json is nested deeper than 32 levels"):
        workflow.load_model(tmp_path / "model")


def test_errors_carry_the_programs_exit_status_and_its_message_and_the_same_largest_horizon(series_csv, tmp_path):
    program = os.environ.get("RNNKIT_CLI")
    if not program or not os.access(program, os.X_OK):
        pytest.skip("RNNKIT_CLI (the built rnnkit program) is not set; ctest sets it")
    short = tmp_path / "short.csv"
    short.write_text("\n".join(series_csv.read_text().splitlines()[:41]) + "\n")
    faults = [  # a data fault, then several settings refused at once
        (short, {}, []),
        (series_csv, dict(ensemble=0, init_scale=0), ["--ensemble", "0", "--init-scale", "0"]),
    ]
    for data, settings, options in faults:
        with pytest.raises(RnnkitError) as raised:
            workflow.train_model(data, tmp_path / "model", **QUICK | settings)
        ran = subprocess.run([program, "train", str(data), "--series", "--seed", "3", "--epochs", "3",
                              *(options or ["--ensemble", "1"]), "-o", str(tmp_path / "model")],
                             capture_output=True, text=True)
        error = raised.value
        assert error.function == "forecastTrainModel" and not str(error).startswith("forecast")
        assert error.exit_status == ran.returncode and error.code != ran.returncode
        refused = [line for line in ran.stderr.splitlines() if line.startswith("rnnkit: error: ")]
        assert refused == [f"rnnkit: error: {line}" for line in str(error).splitlines()]
    assert len(str(error).splitlines()) == 2

    largest = workflow.largest_horizon()
    model = workflow.train_model(series_csv, tmp_path / "model", **QUICK)
    with pytest.raises(ValueError, match=f"from 1 to {largest},"):
        workflow.forecast(model, series_csv, largest + 1)
    for horizon, status in [(largest + 1, 2), (1, 0)]:
        ran = subprocess.run([program, "forecast", model.path, str(series_csv), "--horizon", str(horizon)],
                             capture_output=True, text=True)
        assert ran.returncode == status, ran.stderr


def test_columns_are_described_as_the_reader_sees_them(tmp_path):
    # Semicolons, a byte-order mark, CRLF and decimal commas; a year and quarter pair; a date
    # column; a bare year under a name that is no date name is a number; a gap and a word.
    path = tmp_path / "wide.csv"
    lines = ["Year;Quarter;when;day;level;label;gappy",
             "2001;1;2001;01.02.2001;1,5;north;NA",
             "2001;2;2002;01.05.2001;2;south;3,25",
             "2001;3;2003;01.08.2001;-4e2;x;1"]
    path.write_bytes(b"\xef\xbb\xbf" + "\r\n".join(lines).encode() + b"\r\n")
    described = workflow.describe_columns(path)
    assert (described["delimiter"], described["header"], described["rows"]) == (";", True, 3)
    assert [(c["name"], c["kind"], c["numbers"], c["missing"], c["dates"]) for c in described["columns"]] == [
        ("Year", "date", 3, 0, 3), ("Quarter", "number", 3, 0, 0), ("when", "number", 3, 0, 0),
        ("day", "date", 0, 0, 3), ("level", "number", 3, 0, 0), ("label", "text", 0, 0, 0),
        ("gappy", "number", 2, 1, 0)]
    assert described["date-pairs"] == [{"columns": [1, 2], "unit": "quarter"}]
    # A quarter out of range is no pair; without a header the columns have numbers for names.
    path.write_text("Year,Quarter,v\n2001,5,1\n")
    assert workflow.describe_columns(path)["date-pairs"] == []
    assert [c["name"] for c in workflow.describe_columns(path, header=False)["columns"]] == [
        "column 1", "column 2", "column 3"]


def test_dates_are_read_with_the_order_their_column_tells():
    assert workflow.read_dates(["01/02/2001", "12/31/2001", "2001-Q3", "1959", "31.02.2001", "nope"]) == [
        (2001, 1, 2, 0, 0, 0), (2001, 12, 31, 0, 0, 0), (2001, 7, 1, 0, 0, 0), (1959, 1, 1, 0, 0, 0), None, None]
    assert workflow.read_dates(["01/02/2001", "13/02/2001"])[0] == (2001, 2, 1, 0, 0, 0)
    with pytest.raises(RnnkitError, match="array of strings"):
        workflow.read_dates([1])


def test_a_series_too_short_for_the_network_is_forecast_and_drawn_without_it(series_csv, tmp_path):
    short = tmp_path / "short.csv"
    short.write_text("\n".join(series_csv.read_text().splitlines()[:61]) + "\n")  # 60 months
    model = workflow.train_model(short, tmp_path / "model", **QUICK)
    assert model.manifest["members"] == [] and "network" not in model.metrics["test"][0]
    ahead = workflow.forecast(model, short, 12, output=tmp_path / "ahead.csv")
    assert ahead.network is None and np.all(np.isfinite(ahead.forecast))
    assert np.all(ahead.lower95 < ahead.forecast) and np.all(ahead.forecast < ahead.upper95)
    assert (tmp_path / "ahead.csv").read_text().splitlines()[0] == "step,date,forecast,lower80,upper80,lower95,upper95"
    pytest.importorskip("matplotlib")
    from rnnkit import plotting

    written = plotting.plot_output_folder(model.path, future=tmp_path / "ahead.csv", series=short)
    assert sorted(os.path.basename(path) for path in written) == ["backtest.png", "forecast.png", "future.png"]
