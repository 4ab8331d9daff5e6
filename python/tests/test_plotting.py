"""Pictures are real PNG files drawn by matplotlib, from arrays and from an output folder."""
import datetime
import json
import re

import matplotlib.dates
import numpy as np
import pytest
from matplotlib.image import imread

from rnnkit import plotting

# A picture that makes matplotlib warn (a date axis it cannot lay out, ...) is a fault.
pytestmark = pytest.mark.filterwarnings("error")


def assert_png(path, min_width=400):
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert imread(path).shape[1] >= min_width


def test_helpers_draw_costs_forecast_and_sensitivity(tmp_path):
    generator = np.random.default_rng(0)
    costs = np.geomspace(1.0, 0.01, 30)
    figure = plotting.plot_costs(costs, costs * 1.5, tmp_path / "costs.png")
    assert [line.get_label() for line in figure.axes[0].get_lines()] == ["training", "cross-validation"]
    assert_png(tmp_path / "costs.png")

    actual = np.sin(np.arange(200) / 7.0)
    plotting.plot_forecast(actual, actual + generator.normal(0, 0.1, 200), split=150, naive=np.roll(actual, 1),
                           path=tmp_path / "forecast.png")
    assert_png(tmp_path / "forecast.png")

    plotting.plot_sensitivity(generator.uniform(0, 1, (36, 2)), tmp_path / "sensitivity.png")
    assert_png(tmp_path / "sensitivity.png")


def test_program_draws_the_pictures_of_an_output_folder(tmp_path):
    (tmp_path / "cost-history.csv").write_text(
        "epoch,training_cost,cross_validation_cost\n" + "".join(f"{e},{1 / e},{2 / e}\n" for e in range(1, 21)))
    lines = ["row,line,part,actual1,forecast1,actual2,forecast2,naive1,naive2"]
    for r in range(1, 121):
        part = "unused" if r <= 5 else "training" if r <= 100 else "cross-validation"
        lines.append(f"{r},{r + 36},{part},{np.sin(r / 5)},{np.sin(r / 5) + 0.1},0,0,{np.sin((r - 1) / 5)},0")
    (tmp_path / "forecast.csv").write_text("\n".join(lines) + "\n")
    (tmp_path / "sens.csv").write_text("input,output1,output2\n" + "".join(f"{i},{i},{36 - i}\n" for i in range(1, 37)))

    assert plotting.main([str(tmp_path), "--sensitivity", str(tmp_path / "sens.csv")]) == 0
    for name in ["costs.png", "forecast.png", "sensitivity.png"]:
        assert_png(tmp_path / name)
    # A picture folder that does not exist yet is made.
    assert plotting.main([str(tmp_path), "--output-folder", str(tmp_path / "new" / "pictures")]) == 0
    assert_png(tmp_path / "new" / "pictures" / "forecast.png")
    assert plotting.main([str(tmp_path / "absent")]) == 1


def write_model_folder(folder, windows=150, dated=True):
    """A model folder as the forecasting workflow writes it: a monthly series from 1900-01,
    forecast.csv with both outputs, the three parts and the baselines, a cost history of two
    members, a sensitivity table, a forecast past the end and the series it continues."""
    generator = np.random.default_rng(5)
    # Rounded as the file holds them, so that what is read back compares exactly.
    values = np.round(50 + 30 * np.sin(np.arange(windows + 37) / 20.0) + generator.normal(0, 3, windows + 37), 4)
    months = [f"{1900 + k // 12}-{k % 12 + 1:02d}" for k in range(len(values) + 12)]
    folder.mkdir(exist_ok=True)
    (folder / "series.csv").write_text("Month;Level\n" + "".join(f"{months[k]};{v}\n" for k, v in enumerate(values)))
    header = "row,part," + ("date," if dated else "") + \
        "actual1,forecast1,actual2,forecast2,naive1,naive2,seasonal1,seasonal2,ar1,ar2"
    lines = [header]
    for r in range(1, windows + 1):
        part = "unused" if r <= 5 else "train" if r <= 105 else "validation" if r <= 125 else "test"
        first, second = values[r + 35], values[r + 36]
        seasonal = f"{values[r + 23]},{values[r + 24]}" if r > 12 else ","
        lines.append(f"{r},{part}," + (f"{months[r + 35]}," if dated else "") +
                     f"{first},{first + 1},{second},{second - 2},{values[r + 34]},{values[r + 34]},{seasonal},"
                     f"{first + 0.5},{second + 0.5}")
    (folder / "forecast.csv").write_text("\n".join(lines) + "\n")
    (folder / "cost-history.csv").write_text("member,epoch,training_cost,validation_cost\n" + "".join(
        f"{m},{e},{m / e},{2 * m / e}\n" for m in (1, 2) for e in range(1, 31)))
    (folder / "sensitivity.csv").write_text(
        "input,output1,output2\n" + "".join(f"{i},{i / 36},{(i / 36) ** 2}\n" for i in range(1, 37)))
    (folder / "future.csv").write_text("step,Month,forecast\n" + "".join(
        f"{s},{months[len(values) - 1 + s]},{values[-1] + s}\n" for s in range(1, 13)))
    (folder / "manifest.json").write_text('{"column": "Level", "date-column": "Month", "delimiter": ";"}')
    return values


def draw_all(folder, *options):
    return plotting.main([str(folder), "--sensitivity", str(folder / "sensitivity.csv"),
                          "--future", str(folder / "future.csv"), "--series", str(folder / "series.csv"), *options])


def test_model_folder_pictures_show_both_outputs_parts_dates_and_lags(tmp_path):
    values = write_model_folder(tmp_path)
    assert draw_all(tmp_path) == 0
    for name in ["costs.png", "forecast.png", "sensitivity.png", "future.png"]:
        assert_png(tmp_path / name)
    assert not [p.name for p in tmp_path.iterdir() if ".tmp-" in p.name]

    rows = plotting.read_forecast(tmp_path / "forecast.csv", date_column="Month")
    assert rows.rows[0] == 6 and rows.rows[-1] == 150 and rows.parts.count("test") == 25
    assert rows.dates[0] == datetime.datetime(1903, 6, 1)  # row 6's first target, value 42
    figure = plotting.plot_forecast(rows.actual, rows.forecast, x=rows.dates, parts=rows.parts,
                                    baselines=rows.baselines)
    whole = figure.axes[:4:2]  # the left panels: output 1, output 2
    for output, panel in enumerate(whole):
        lines = {line.get_label(): line for line in panel.get_lines()}
        assert np.array_equal(lines["actual"].get_ydata(), values[41 + output:41 + output + 145])
        assert np.array_equal(lines["network"].get_ydata(), values[41 + output:41 + output + 145] + (1, -2)[output])
        # The axis is in dates: its limits are the first and last rows' dates.
        assert matplotlib.dates.num2date(panel.get_xlim()[0]).year == 1903
    enlarged = {line.get_label() for line in figure.axes[1].get_lines()}
    assert {"last value", "seasonal naive", "linear AR(36)"} <= enlarged
    # The enlarged panel starts with the validation part: row 106, whose first target is value 141.
    start = matplotlib.dates.num2date(figure.axes[1].get_xlim()[0]).replace(tzinfo=None)
    assert start == datetime.datetime(1911, 10, 1)

    figure = plotting.plot_sensitivity(plotting.read_sensitivity(tmp_path / "sensitivity.csv"))
    labels = [tick.get_text() for tick in figure.axes[0].get_xticklabels()]
    assert labels[0] == "t-36" and labels[-1] == "t-1" and len(labels) == 36
    assert "t-1 is input 36, the newest" in figure.axes[0].get_xlabel()
    assert "network's part" not in figure.axes[0].get_title()
    hybrid = plotting.plot_sensitivity(plotting.read_sensitivity(tmp_path / "sensitivity.csv"), hybrid=True)
    assert "the network's part: it adds to a linear autoregression" in hybrid.axes[0].get_title()

    series = plotting.read_series(tmp_path / "series.csv", "level", "month", ";")
    future = plotting.read_future(tmp_path / "future.csv")
    figure = plotting.plot_future(series, future)
    forecast_line = figure.axes[0].get_lines()[1]
    assert forecast_line.get_xdata()[1] == datetime.datetime(1915, 8, 1)  # one month after the last value
    assert np.array_equal(forecast_line.get_ydata(), [values[-1], *(values[-1] + np.arange(1, 13))])


def test_a_year_and_month_pair_dates_the_series(tmp_path):
    path = tmp_path / "spots.csv"
    path.write_text("Year,Month,spots\n1749,11,5\n1749,12,6\n1750,1,7\n")
    series = plotting.read_series(path, "spots", "year,month")
    assert series.dates == [datetime.datetime(1749, 11, 1), datetime.datetime(1749, 12, 1), datetime.datetime(1750, 1, 1)]
    path.write_text("Year;Month;spots\n1749;11;5,5\n")
    assert list(plotting.read_series(path, "spots", "year,month").values) == [5.5]  # a decimal comma
    # The year may be in any date form, the month any whole number the reader takes.
    path.write_text("Year,Month,spots\n1749.06,11.0,5\n")
    assert plotting.read_series(path, "spots", "year,month").dates == [datetime.datetime(1749, 11, 1)]
    path.write_text("Year,Month,spots\n1749,13,5\n")
    with pytest.raises(plotting.PlotInputError, match=r"line 2, column 2 \(Month\): not a month number"):
        plotting.read_series(path, "spots", "year,month")


@pytest.mark.parametrize("cell, expected", [
    # Every form the series reader takes, with each of its separators.
    ("1959", datetime.datetime(1959, 1, 1)),
    ("1959-03", datetime.datetime(1959, 3, 1)),
    ("2000.02.06", datetime.datetime(2000, 2, 6)),
    ("2000.01", datetime.datetime(2000, 1, 1)),
    ("2000/02/06 10:30", datetime.datetime(2000, 2, 6, 10, 30)),
    ("2000.02.06T10:30:05", datetime.datetime(2000, 2, 6, 10, 30, 5)),
    (' "2004-08-19 10:00" ', datetime.datetime(2004, 8, 19, 10, 0)),
    ("2001-02-31", datetime.datetime(2001, 2, 28)),  # the reader takes day 31 of any month
    ("1700.0", datetime.datetime(1700, 1, 1)), ("1959-Q3", datetime.datetime(1959, 7, 1)),
    ("1959q4", datetime.datetime(1959, 10, 1)), ("31.01.2020", datetime.datetime(2020, 1, 31)),
    ("1.2.2020 10:30", datetime.datetime(2020, 2, 1, 10, 30)), ("01/13/2020", datetime.datetime(2020, 1, 13)),
    ("13/01/2020", datetime.datetime(2020, 1, 13)),
    # Months by name and quarters after a space, as R's tsibble and zoo write them.
    ("Aug 1903", datetime.datetime(1903, 8, 1)), ("1903 aug", datetime.datetime(1903, 8, 1)),
    ("December 1903", datetime.datetime(1903, 12, 1)), ("1959 Q2", datetime.datetime(1959, 4, 1)),
    # Months as fractions of the year, as R's time() writes them.
    ("1700.5", datetime.datetime(1700, 7, 1)), ("1959.08333333333", datetime.datetime(1959, 2, 1)),
    # What it refuses: one-digit fields, mixed separators, out of range, a time without a day, a
    # misspelt month, a two-digit year, a fraction of a year that is no whole month.
    ("2000-1", None), ("2000-01/02", None), ("2000-13", None), ("2000-01-02 24:00", None),
    ("2000-01 10:00", None), ("2000-01-02 10", None), ("20000", None), ("2000.5.1", None), ("Augu 1903", None),
    ("Aug 03", None), ("1903 Q5", None),
    ("1959-Q5", None), ("31.02.2020", None), ("13/13/2020", None), ("1700.3", None),
])
def test_dates_are_read_as_the_series_reader_reads_them(cell, expected):
    assert plotting.parse_date(cell) == expected


def test_slashed_months_on_the_first_read_the_way_they_step_steadily(tmp_path, monkeypatch):
    # No day above 12 tells a US spreadsheet's months apart from days: read month-first they step
    # by months, day-first they jump once a year.
    assert plotting.read_dates(["11/1/2012", "12/1/2012", "1/1/2013"]) == [
        datetime.datetime(2012, 11, 1), datetime.datetime(2012, 12, 1), datetime.datetime(2013, 1, 1)]
    # Four forecast dates within a year step as steadily either way: they read as the series does.
    values = write_model_folder(tmp_path)
    us = [f"{k % 12 + 1}/1/{1900 + k // 12}" for k in range(len(values) + 4)]
    (tmp_path / "series.csv").write_text("Month;Level\n" + "".join(f"{us[k]};{v}\n" for k, v in enumerate(values)))
    (tmp_path / "future.csv").write_text("step,Month,forecast\n" + "".join(
        f"{s},{us[len(values) - 1 + s]},{values[-1]}\n" for s in range(1, 5)))
    drawn = []
    draw = plotting.plot_future
    monkeypatch.setattr(plotting, "plot_future", lambda series, future, **options: (
        drawn.append((series.dates[-1], future.dates)), draw(series, future, **options))[1])
    assert draw_all(tmp_path) == 0
    last, ahead = drawn[0]
    assert last == datetime.datetime(1915, 7, 1)
    assert ahead == [datetime.datetime(1915, month, 1) for month in (8, 9, 10, 11)]


def test_costs_of_every_member_and_series_without_dates(tmp_path):
    write_model_folder(tmp_path, dated=False)
    history = plotting.read_cost_history([tmp_path / "cost-history.csv"])
    figure = plotting.plot_costs(None, members=history.members, validation_label=history.validation_label)
    assert [line.get_label() for line in figure.axes[0].get_lines()] == [
        "training, member 1", "validation, member 1", "training, member 2", "validation, member 2"]
    rows = plotting.read_forecast(tmp_path / "forecast.csv")
    assert rows.dates is None
    figure = plotting.plot_forecast(rows.actual, rows.forecast, x=rows.rows, parts=rows.parts)
    # Rows are numbered as forecast.csv numbers them, not from the first row drawn.
    assert figure.axes[0].get_lines()[0].get_xdata()[0] == 6
    series = plotting.read_series(tmp_path / "series.csv", "2", "none")
    assert series.dates is None and series.name == "Level"


def test_costs_of_a_member_trained_in_batches_show_rounds_and_only_real_validations():
    epochs = np.arange(1, 41)
    # Four batches of different difficulty, validated once a round.
    training = np.array([0.1 * (1 + (e % 4)) / e for e in epochs])
    validation = np.array([0.5 / e if e % 4 == 1 and e > 1 else np.nan for e in epochs])
    figure = plotting.plot_costs(None, members={1: (epochs, training, validation)})
    lines = figure.axes[0].get_lines()
    assert [line.get_label() for line in lines] == ["training (mean of 4 batches)", "cross-validation"]
    smoothed = lines[0].get_ydata()
    assert np.isnan(smoothed[:3]).all()
    assert np.allclose(smoothed[3:], [training[k - 3:k + 1].mean() for k in range(3, 40)])
    assert list(lines[1].get_xdata()) == [5, 9, 13, 17, 21, 25, 29, 33, 37]
    assert "one batch" in figure.axes[0].get_xlabel()


def cut_short(path):
    text = path.read_text()
    path.write_text(text[:len(text) // 2 - 3])


def replace_line(number, text):
    def change(path):
        lines = path.read_text().splitlines(keepends=True)
        lines[number - 1] = text + "\n"
        path.write_text("".join(lines))
    return change


@pytest.mark.parametrize("name, spoil, message", [
    ("forecast.csv", cut_short, r"forecast.csv:\d+: the last line has no end: the file is cut short"),
    ("forecast.csv", lambda p: p.write_text(p.read_text()[:-40] + "\n"), r"cells where the first line has 13"),
    ("forecast.csv", lambda p: p.write_text(""), "forecast.csv is empty"),
    ("forecast.csv", lambda p: p.unlink(), "cannot read .*forecast.csv: No such file"),
    ("forecast.csv", replace_line(9, "8,test,1903-08,abc,1,2,3,4,5,6,7,8,9"),
     "forecast.csv:9: column actual1: 'abc' is not a finite number"),
    ("forecast.csv", replace_line(9, "8,later,1903-08,1,1,2,3,4,5,6,7,8,9"), "'later' is not train"),
    ("forecast.csv", replace_line(9, "8,test,Augu 1903,1,1,2,3,4,5,6,7,8,9"), "'Augu 1903' is not a date"),
    ("cost-history.csv", lambda p: p.write_text("epoch,training_cost\n"), "has a header but no rows"),
    ("cost-history.csv", lambda p: p.write_text("epoch,cost\n1,2\n"), "no column 'train'"),
    ("sensitivity.csv", lambda p: p.write_text("\n".join(p.read_text().splitlines()[:36]) + "\n"),
     "35 rows where a sensitivity table has 36"),
    ("future.csv", lambda p: p.write_text("\n"), "future.csv is empty"),
    ("series.csv", replace_line(3, "1900-02;inf"), r"series.csv: line 3, column 2 \(Level\): 'inf' is not a finite number"),
    ("manifest.json", lambda p: p.write_text('{"column": "Close"}'), 'series.csv: no column "Close"'),
    ("manifest.json", lambda p: p.write_text('{"delimiter": "pipe"}'), "manifest.json: delimiter 'pipe'"),
    ("manifest.json", lambda p: p.write_text("[" * 100_000 + "]" * 100_000),
     r"manifest.json: not a readable manifest \(nested too deeply\)"),
    ("forecast.csv", lambda p: p.write_text(re.sub(r",(train|validation|test),", ",unused,", p.read_text(), count=144)),
     "one row belongs to the train, validation or test part; forecast.png needs two"),
])
def test_a_bad_file_gives_one_message_and_no_picture(tmp_path, capsys, name, spoil, message):
    write_model_folder(tmp_path)
    (tmp_path / "costs.png").write_bytes(b"old picture")
    spoil(tmp_path / name)
    assert draw_all(tmp_path) == 1
    error = capsys.readouterr().err
    assert error.count("\n") == 1 and error.startswith("rnnkit.plotting: error: ")
    assert re.search(message, error), error
    assert (tmp_path / "costs.png").read_bytes() == b"old picture"
    assert sorted(p.name for p in tmp_path.iterdir() if p.suffix == ".png" or ".tmp-" in p.name) == ["costs.png"]


def test_pictures_are_written_through_a_link(tmp_path):
    write_model_folder(tmp_path / "model")
    (tmp_path / "elsewhere.png").write_bytes(b"old")
    (tmp_path / "model" / "costs.png").symlink_to(tmp_path / "elsewhere.png")
    assert plotting.main([str(tmp_path / "model")]) == 0
    assert (tmp_path / "model" / "costs.png").is_symlink()
    assert_png(tmp_path / "elsewhere.png")


@pytest.mark.parametrize("delimiter, option", [("\t", None), ("\t", "tab"), (";", "semicolon"), (";", ";")])
def test_future_picture_of_a_series_split_by_tabs_or_semicolons(tmp_path, delimiter, option):
    write_model_folder(tmp_path)
    series = tmp_path / "series.csv"
    series.write_text(series.read_text().replace(";", delimiter))
    # The manifest names a tab as the core writes it.
    (tmp_path / "manifest.json").write_text(json.dumps(
        {"column": "Level", "date-column": "Month", "delimiter": "tab" if delimiter == "\t" else delimiter}))
    arguments = ["--delimiter", option] if option else []
    assert draw_all(tmp_path, *arguments) == 0
    assert_png(tmp_path / "future.png")


@pytest.mark.parametrize("arguments", [["--future", "f.csv"], ["--series", "s.csv"], ["--history", "1"],
                                       ["--delimiter", ";;"], ["--delimiter", "pipe"]])
def test_wrong_arguments_exit_with_status_2(tmp_path, arguments):
    with pytest.raises(SystemExit) as raised:
        plotting.main([str(tmp_path), *arguments])
    assert raised.value.code == 2


@pytest.mark.parametrize("rows, season, held_from, shown", [
    (3000, 12, 1800, 60),     # monthly: five years, not a century
    (3000, 132, 1800, 300),   # a long season: four of them, at most 300 rows
    (3000, 24, 1800, 96),
    (1000, None, 600, 60),    # no season known
    (150, 12, 100, 50),       # fewer rows held out: from where they begin
])
def test_the_enlarged_end_shows_a_few_seasons(rows, season, held_from, shown):
    assert plotting.enlarged_rows(rows, season, held_from) == shown


@pytest.mark.parametrize("step, count, season, shown", [
    (datetime.timedelta(days=1), 1760, 7, 60),    # 4.8 years of days
    (datetime.timedelta(hours=1), 115, 24, 46),   # 4.8 days of hours; 46 rows held out
])
def test_dates_draw_without_warnings_and_the_end_shows_a_few_seasons(tmp_path, step, count, season, shown):
    # Spans the plain AutoDateLocator could not lay out in ten ticks.
    dates = [datetime.datetime(2004, 8, 19) + k * step for k in range(count)]
    actual = np.sin(np.arange(count) / 30.0)
    held = count * 2 // 5
    parts = ["train"] * (count - held) + ["validation"] * (held // 2) + ["test"] * (held - held // 2)
    figure = plotting.plot_forecast(actual, actual + 0.1, x=dates, parts=parts, season=season,
                                    path=tmp_path / "forecast.png")
    assert_png(tmp_path / "forecast.png")
    start, end = (matplotlib.dates.num2date(v).replace(tzinfo=None) for v in figure.axes[1].get_xlim())
    assert (start, end) == (dates[-shown], dates[-1])


def test_the_enlarged_end_shows_the_values_and_the_forecast_not_a_baseline_gone_wild():
    actual = 100 + np.sin(np.arange(200) / 5.0)
    seasonal = actual.copy()
    seasonal[180] = 5000.0  # a spike of the year before, repeated
    bands = {"lower95": actual - 3, "upper95": actual + 3, "lower80": actual - 2, "upper80": actual + 2}
    figure = plotting.plot_forecast(actual, actual + 0.5, split=150, baselines={"seasonal": seasonal}, bands=bands)
    low, high = figure.axes[1].get_ylim()
    assert 90 < low < 97 and 104 < high < 110
    # The whole run on the left still shows everything.
    assert figure.axes[0].get_ylim()[1] > 100.5


@pytest.mark.parametrize("validation, label", [
    (True, "training and validation error (scaled squared error)"),
    (False, "training error (scaled squared error)"),
])
def test_cost_axes_say_what_they_show(validation, label):
    costs = np.geomspace(1.0, 0.01, 30)
    figure = plotting.plot_costs(costs, costs * 1.5 if validation else None)
    assert figure.axes[0].get_ylabel() == label
    assert figure.axes[0].get_xlabel().startswith("epoch")


def test_intervals_and_the_error_by_step_are_drawn_from_a_newer_model(tmp_path):
    # A forecast table with intervals and no dates: the bands are read as bands, not as dates.
    (tmp_path / "future.csv").write_text("step,forecast,lower80,upper80,lower95,upper95,network\n"
                                         "1,10,9,11,8,12,10.5\n2,11,9.5,12.5,8.5,13.5,11.5\n")
    future = plotting.read_future(tmp_path / "future.csv")
    assert future.dates is None and future.network.tolist() == [10.5, 11.5]
    assert future.bands["lower95"].tolist() == [8, 8.5] and future.bands["upper80"].tolist() == [11, 12.5]
    figure = plotting.plot_future(np.arange(50.0), future)
    bands = [c for c in figure.axes[0].collections]
    assert len(bands) == 2  # the 95% and the 80% interval
    # metrics.json's test backtest becomes one line per forecaster, the model's first.
    metrics = {"backtest": {"horizon": 3, "test": {"origins": 30, "steps": [
        {"step": h, "origins": 30, "default": {"rmse": 1.0 * h, "mae": 0.5}, "naive": {"rmse": 2.0 * h, "mae": 1.0},
         "theta": {"rmse": None, "mae": None}} for h in (1, 2, 3)]}}}
    origins, steps, errors, left_out = plotting.backtest_steps(metrics)
    assert origins == 30 and steps.tolist() == [1, 2, 3] and left_out == 0
    assert errors["default"].tolist() == [1.0, 2.0, 3.0] and np.isnan(errors["theta"]).all()
    lines = plotting.plot_backtest((origins, steps, errors)).axes[0].get_lines()
    assert [line.get_label() for line in lines] == ["forecast (the model's)", "last value"]  # no line for no figures
    assert plotting.backtest_steps({"backtest": {"test": {"steps": []}}}) is None
    # The far steps of a short test part, reached by fewer than five origins, are left out and
    # the title says so; a test part too short for any step to have five keeps them all.
    rows = metrics["backtest"]["test"]["steps"]
    rows[1]["origins"], rows[2]["origins"] = 4, 1
    origins, steps, errors, left_out = plotting.backtest_steps(metrics)
    assert steps.tolist() == [1] and errors["default"].tolist() == [1.0] and left_out == 2
    title = plotting.plot_backtest((origins, steps, errors, left_out)).axes[0].get_title()
    assert title.endswith("(the last 2 steps, which fewer than 5 reach, left out)")
    rows[0]["origins"] = 3
    assert plotting.backtest_steps(metrics)[1].tolist() == [1, 2, 3] and plotting.backtest_steps(metrics)[3] == 0
    # The last value ten times further off than the forecasters on a seasonal series: the
    # picture is as tall as they are, and the legend says where the last value went.
    errors = {"default": np.array([50.0, 55.0, 60.0]), "ets": np.array([52.0, 58.0, 70.0]),
              "naive": np.array([150.0, 480.0, 300.0])}
    axes = plotting.plot_backtest((30, np.array([1, 2, 3]), errors)).axes[0]
    assert 70.0 < axes.get_ylim()[1] < 100.0
    assert [line.get_label() for line in axes.get_lines()][2] == "last value (off the top: up to 480)"
    # Within reach, every line is drawn whole.
    errors["naive"] = np.array([60.0, 80.0, 90.0])
    axes = plotting.plot_backtest((30, np.array([1, 2, 3]), errors)).axes[0]
    assert axes.get_ylim()[1] > 90.0 and axes.get_lines()[2].get_label() == "last value"
