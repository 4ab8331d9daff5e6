"""The fleet (python -m rnnkit.fleet) on a real Dask cluster on 127.0.0.1: a scheduler and
two worker processes started and stopped here, a few short series with few epochs.
RNNKIT_CLI names the rnnkit program the models are compared with; without it the
comparison trains through rnnkit.workflow (the same core)."""
import contextlib
import csv
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

from rnnkit import workflow  # noqa: E402
from rnnkit.fleet import sources  # noqa: E402

PYTHON = sys.executable
DASK = [PYTHON, "-m", "distributed.cli.dask_scheduler"]
WORKER = [PYTHON, "-m", "distributed.cli.dask_worker"]
# Upper bounds only: a stuck cluster fails the test instead of hanging it.
START_LIMIT = 90
RUN_LIMIT = 240


def _stop(process):
    """Stops a process started here and everything it started (its own session)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(15)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(15)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """The address of a scheduler with two worker processes (one thread each, each under a
    nanny that starts it again when it dies), all on 127.0.0.1."""
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    processes = []
    try:
        processes.append(subprocess.Popen(
            [*DASK, "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--scheduler-file", str(scheduler_file)],
            stdout=subprocess.DEVNULL, stderr=open(folder / "scheduler.log", "w"), start_new_session=True))
        deadline = time.monotonic() + START_LIMIT
        while not (scheduler_file.exists() and scheduler_file.stat().st_size) and time.monotonic() < deadline:
            assert processes[0].poll() is None, (folder / "scheduler.log").read_text()
            time.sleep(0.1)
        address = json.loads(scheduler_file.read_text())["address"]
        for number in range(2):
            processes.append(subprocess.Popen(
                [*WORKER, address, "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard",
                 "--local-directory", str(folder / f"worker-{number}")],
                stdout=subprocess.DEVNULL, stderr=open(folder / f"worker-{number}.log", "w"), start_new_session=True))
        with distributed.Client(address, timeout=START_LIMIT) as client:
            client.wait_for_workers(2, timeout=START_LIMIT)
        yield address
    finally:
        for process in reversed(processes):
            _stop(process)


def _series(seed, length=200):
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    return np.sin(t / (4.0 + seed)) * (2 + seed) + 0.1 * t / length + 0.2 * rng.normal(size=length)


def _fleet(*arguments, timeout=RUN_LIMIT):
    return subprocess.run([PYTHON, "-m", "rnnkit.fleet", *map(str, arguments)], capture_output=True, text=True,
                          timeout=timeout)


def _train_alone(data, column, output, *options):
    """The reference: one series trained alone, by the program when it is given."""
    program = os.environ.get("RNNKIT_CLI")
    if program:
        done = subprocess.run([program, "train", str(data), "--series", "--column", column, *map(str, options),
                               "--progress", "none", "-o", str(output)], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return
    settings = {options[k].lstrip("-").replace("-", "_"): int(options[k + 1]) for k in range(0, len(options), 2)}
    workflow.train_model(data, output, column=column, **settings)


def _files(folder):
    folder = Path(folder)
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def _assert_same_model(fleet_model, alone_model):
    fleet_files, alone_files = _files(fleet_model), _files(alone_model)
    assert sorted(fleet_files) == sorted(alone_files)
    for name, content in alone_files.items():
        assert fleet_files[name] == content, f"{fleet_model}/{name} differs from the model trained alone"


def _summary(output):
    with open(Path(output) / "fleet-summary.csv", newline="") as handle:
        return {row["series"]: row for row in csv.DictReader(handle)}


def _no_leftovers(output):
    hidden = [p.name for p in Path(output).iterdir() if p.name.startswith(".") and p.name != ".fleet"]
    assert hidden == [], f"staging folders left: {hidden}"


def _ended_process():
    """The id of a process that has ended, as a killed run's would be."""
    done = subprocess.run([PYTHON, "-c", "import os; print(os.getpid())"], capture_output=True, text=True, check=True)
    return int(done.stdout)


def _write_wide(path, columns, bad=None):
    """date,<columns>: monthly dates and one series per column; bad = (column, row) gets 'oops'."""
    values = {name: _series(seed) for seed, name in enumerate(columns, 1)}
    with open(path, "w") as handle:
        handle.write(",".join(["date", *columns]) + "\n")
        for row in range(200):
            cells = [f"{2000 + row // 12}-{row % 12 + 1:02d}"]
            cells += ["oops" if bad == (name, row) else f"{values[name][row]:.5f}" for name in columns]
            handle.write(",".join(cells) + "\n")


def test_wide_file_models_equal_alone_failures_reported_and_forecast_table(cluster, tmp_path):
    data, output = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A", "B", "C", "D"], bad=("D", 120))
    # Two members per model: the ensemble's seeds and files are compared too.
    trained = _fleet("train", data, "-o", output, "--scheduler", cluster, "--epochs", 10, "--seed", 7,
                     "--ensemble", 2, "--progress", "lines")
    assert trained.returncode == 1, trained.stderr
    # D's one bad cell keeps it among the numeric columns, so the reader names the line.
    assert "D:" in trained.stderr and "line 122" in trained.stderr and "oops" in trained.stderr
    assert "4/4 done (3 trained, 1 failed)" in trained.stderr
    for column in "ABC":
        _train_alone(data, column, tmp_path / "alone" / column, "--epochs", 10, "--seed", 7, "--ensemble", 2)
        _assert_same_model(output / column, tmp_path / "alone" / column)
    assert not (output / "D").exists() and not (output / "date").exists()
    _no_leftovers(output)

    summary = _summary(output)
    assert list(summary) == ["A", "B", "C", "D"]
    for column in "ABC":
        metrics = json.loads((output / column / "metrics.json").read_text())
        row = summary[column]
        assert row["status"] == "trained" and float(row["seconds"]) > 0 and float(row["cpu_seconds"]) > 0
        assert float(row["network_rmse1"]) == pytest.approx(metrics["test"][0]["network"]["rmse"], rel=1e-5)
        assert float(row["ar_rmse2"]) == pytest.approx(metrics["test"][1]["linear-ar"]["rmse"], rel=1e-5)
        alive = all(member["recurrentSynapse"]["alive"] for member in metrics["members"])
        assert row["recurrent_alive"] == ("yes" if alive else "no")
    assert summary["D"]["status"] == "failed" and "line 122" in summary["D"]["message"]
    assert "forecastTrainModel" not in summary["D"]["message"] and "forecastTrainModel" not in trained.stderr
    assert (output / "fleet-summary.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    # The forecast runs on a local cluster of its own (the default way).
    table = tmp_path / "forecast.csv"
    forecast = _fleet("forecast", output, data, "--horizon", 4, "-o", table, "--workers", 1, "--progress", "none")
    assert forecast.returncode == 0, forecast.stderr
    assert "D: no model" in forecast.stderr
    with open(table, newline="") as handle:
        rows = list(csv.DictReader(handle))
    assert [(r["series"], r["step"]) for r in rows] == [(c, str(s)) for c in "ABC" for s in range(1, 5)]
    for column in "ABC":
        alone = workflow.forecast(output / column, data, 4)
        mine = [r for r in rows if r["series"] == column]
        assert [r["date"] for r in mine] == ["2016-09", "2016-10", "2016-11", "2016-12"]
        assert [float(r["forecast"]) for r in mine] == list(alone.forecast)


def test_long_table_and_folder_of_files_train_on_the_same_values(cluster, tmp_path):
    names = {"north": _series(1), "south/east": _series(2), "tiny": _series(3, length=30)}
    long_table = tmp_path / "long.csv"

    def value(number):
        return f"{number:.5f}".replace(".", ",")  # a decimal comma, as beside semicolons

    with open(long_table, "w") as handle:
        handle.write("store;month;sales\n")
        # Rows of the series interleaved, as a database export gives them.
        for row in range(200):
            for name, values in names.items():
                if row < len(values):
                    handle.write(f"{name};{2000 + row // 12}-{row % 12 + 1:02d};{value(values[row])}\n")
    singles = tmp_path / "singles"
    singles.mkdir()
    for name, values in names.items():
        lines = [f"{2000 + row // 12}-{row % 12 + 1:02d};{value(number)}" for row, number in enumerate(values)]
        (singles / f"{name.replace('/', '_')}.csv").write_text("month;sales\n" + "\n".join(lines) + "\n")

    from_long = _fleet("train", long_table, "-o", tmp_path / "long-models", "--id-column", "store",
                       "--date-column", "month", "--value-column", "sales", "--scheduler", cluster,
                       "--epochs", 10, "--seed", 5, "--ensemble", 1, "--progress", "none")
    from_folder = _fleet("train", singles, "-o", tmp_path / "folder-models", "--column", "sales",
                         "--scheduler", cluster, "--epochs", 10, "--seed", 5, "--ensemble", 1, "--progress", "none")
    for done in (from_long, from_folder):
        assert done.returncode == 1 and "tiny:" in done.stderr and "30 values" in done.stderr, done.stderr
    for name in ("north", "south_east"):
        _train_alone(singles / f"{name}.csv", "sales", tmp_path / "alone" / name, "--epochs", 10, "--seed", 5,
                     "--ensemble", 1)
        _assert_same_model(tmp_path / "long-models" / name, tmp_path / "alone" / name)
        _assert_same_model(tmp_path / "folder-models" / name, tmp_path / "alone" / name)
    summary = _summary(tmp_path / "long-models")
    assert [(name, row["folder"], row["status"]) for name, row in summary.items()] == [
        ("north", "north", "trained"), ("south/east", "south_east", "trained"), ("tiny", "tiny", "failed")]

    # Forecasts read the long table again, split it the same way, and name the series.
    table = tmp_path / "forecast.csv"
    forecast = _fleet("forecast", tmp_path / "long-models", long_table, "--horizon", 2, "-o", table,
                      "--scheduler", cluster, "--progress", "none")
    assert forecast.returncode == 0, forecast.stderr
    with open(table, newline="") as handle:
        rows = [(r["series"], r["step"], r["date"]) for r in csv.DictReader(handle)]
    assert rows == [("north", "1", "2016-09"), ("north", "2", "2016-10"),
                    ("south/east", "1", "2016-09"), ("south/east", "2", "2016-10")]
    assert not any(p.name.startswith("forecast-") for p in (tmp_path / "long-models" / ".fleet").iterdir())


def test_resume_trains_only_what_is_missing_with_the_same_seed(cluster, tmp_path):
    data, output = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A", "B", "C"])
    first = _fleet("train", data, "-o", output, "--columns", "A,B", "--scheduler", cluster, "--epochs", 10,
                   "--ensemble", 1, "--progress", "none")
    assert first.returncode == 0, first.stderr
    kept = (output / "A" / "manifest.json").stat()
    first_seconds = _summary(output)["A"]["seconds"]
    earlier_b = _files(output / "B")
    # As after a kill: B's folder gone, a staging folder of B's left behind.
    for path in sorted((output / "B").rglob("*"), reverse=True):
        path.unlink() if path.is_file() else path.rmdir()
    (output / "B").rmdir()
    leftover = output / f".B.new-{_ended_process()}@{socket.gethostname()}-x1y2z3"
    leftover.mkdir()
    (leftover / "manifest.json").write_text("{")

    resumed = _fleet("train", data, "-o", output, "--columns", "A,B,C", "--scheduler", cluster, "--epochs", 10,
                     "--ensemble", 1, "--resume", "--progress", "lines")
    assert resumed.returncode == 0, resumed.stderr
    assert "1 series already trained (kept), 2 to train" in resumed.stderr
    again = (output / "A" / "manifest.json").stat()
    assert (again.st_ino, again.st_mtime_ns) == (kept.st_ino, kept.st_mtime_ns)
    assert _files(output / "B") == earlier_b  # the seed drawn for the fleet was kept
    seeds = {json.loads((output / c / "manifest.json").read_text())["seed"] for c in "ABC"}
    assert len(seeds) == 1
    summary = _summary(output)
    assert [row["status"] for row in summary.values()] == ["kept", "trained", "trained"]
    assert summary["A"]["seconds"] == first_seconds  # a kept series keeps its first run's time
    _no_leftovers(output)

    changed = _fleet("train", data, "-o", output, "--columns", "A,B,C", "--scheduler", cluster, "--epochs", 11,
                     "--ensemble", 1, "--resume", "--progress", "none")
    assert changed.returncode == 2 and "settings differ" in changed.stderr


def test_a_kept_model_that_cannot_be_read_fails_alone_on_resume(cluster, tmp_path):
    data, output = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A", "B"])
    quick = ["--scheduler", cluster, "--epochs", 3, "--ensemble", 1, "--progress", "none"]
    first = _fleet("train", data, "-o", output, *quick)
    assert first.returncode == 0, first.stderr
    # Nested deep enough that any reader recursing once per level would overflow its stack.
    (output / "A" / "metrics.json").write_text("[" * 100_000 + "]" * 100_000)

    resumed = _fleet("train", data, "-o", output, "--resume", *quick)
    assert resumed.returncode == 1, resumed.stderr
    assert "Traceback" not in resumed.stderr
    assert "A: kept model unreadable:" in resumed.stderr and "metrics.json is nested deeper" in resumed.stderr
    summary = _summary(output)
    assert [row["status"] for row in summary.values()] == ["failed", "kept"]
    assert "metrics.json is nested deeper" in summary["A"]["message"]
    assert summary["B"]["network_rmse1"] not in ("", "nan")


def test_series_keep_their_folders_whatever_the_order_of_the_columns(cluster, tmp_path):
    data, output, table = tmp_path / "wide.csv", tmp_path / "models", tmp_path / "forecast.csv"
    # "a b" and "a_b" both want the folder a_b: the first one seen takes it.
    _write_wide(data, ["a b", "a_b"])
    quick = ["--scheduler", cluster, "--epochs", 3, "--ensemble", 1, "--progress", "none"]
    first = _fleet("train", data, "-o", output, *quick)
    assert first.returncode == 0, first.stderr
    assert json.loads((output / "a_b" / "manifest.json").read_text())["column"] == "a b"
    # As after a failed run: one model is missing; then the columns come the other way round.
    shutil.rmtree(output / "a_b-2")
    with open(data, newline="") as handle:
        rows = list(csv.reader(handle))
    with open(data, "w", newline="") as handle:
        csv.writer(handle, lineterminator="\n").writerows([row[0], row[2], row[1]] for row in rows)

    resumed = _fleet("train", data, "-o", output, "--resume", *quick)
    assert resumed.returncode == 0 and "1 series already trained (kept), 1 to train" in resumed.stderr, resumed.stderr
    folders = {name: row["folder"] for name, row in _summary(output).items()}
    assert folders == {"a_b": "a_b-2", "a b": "a_b"}
    for name, folder in folders.items():
        assert json.loads((output / folder / "manifest.json").read_text())["column"] == name

    forecast = _fleet("forecast", output, data, "--horizon", 2, "-o", table, *quick[:2], "--progress", "none")
    assert forecast.returncode == 0, forecast.stderr
    with open(table, newline="") as handle:
        rows = list(csv.DictReader(handle))
    for name, folder in folders.items():
        alone = workflow.forecast(output / folder, data, 2)
        assert [float(r["forecast"]) for r in rows if r["series"] == name] == list(alone.forecast)


def test_a_killed_worker_is_replaced_and_its_task_rerun(cluster, tmp_path):
    columns = [f"S{k}" for k in range(4)]
    data, output = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, columns)
    # Enough epochs that a task is still running when its worker is killed.
    options = ["--epochs", 800, "--patience", 0, "--seed", 11, "--ensemble", 1]
    run = subprocess.Popen([PYTHON, "-m", "rnnkit.fleet", "train", str(data), "-o", str(output),
                            "--scheduler", cluster, "--progress", "lines", *map(str, options)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        with distributed.Client(cluster, timeout=START_LIMIT) as client:
            before = client.run(os.getpid)
            victim, deadline = None, time.monotonic() + RUN_LIMIT
            while victim is None and time.monotonic() < deadline and run.poll() is None:
                busy = [worker for worker, keys in client.processing().items()
                        if any(str(key).startswith("rnnkit-train-") for key in keys)]
                victim = busy[0] if busy else None
                time.sleep(0.05)
            assert victim is not None, "no training task was seen running"
            os.kill(before[victim], signal.SIGKILL)
            stdout, stderr = run.communicate(timeout=RUN_LIMIT)
            client.wait_for_workers(2, timeout=START_LIMIT)
            assert victim not in client.run(os.getpid), "the killed worker is still listed"
    finally:
        _stop(run)
    assert run.returncode == 0, stderr
    assert "4/4 done (4 trained, 0 failed)" in stderr
    _no_leftovers(output)
    for column in columns:
        _train_alone(data, column, tmp_path / "alone" / column, *options)
        _assert_same_model(output / column, tmp_path / "alone" / column)


def _children(pid):
    """Processes whose parent is pid (from /proc)."""
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.parent.name))
    return found


def test_ctrl_c_stops_the_local_cluster_and_leaves_no_staging_folder(tmp_path):
    data, output = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A"])
    run = subprocess.Popen([PYTHON, "-m", "rnnkit.fleet", "train", str(data), "-o", str(output), "--workers", "1",
                            "--epochs", "100000", "--patience", "0", "--ensemble", "1", "--seed", "1", "--progress", "none"],
                           stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + START_LIMIT
        while not list(output.glob(".A.new-*")) and time.monotonic() < deadline and run.poll() is None:
            time.sleep(0.1)
        assert list(output.glob(".A.new-*")), "training never started"
        children = _children(run.pid)
        run.send_signal(signal.SIGINT)
        stderr = run.communicate(timeout=RUN_LIMIT)[1]
    finally:
        _stop(run)
    assert run.returncode == 130 and "stopped" in stderr, stderr
    _no_leftovers(output)
    assert not (output / "A").exists()
    deadline = time.monotonic() + 30
    while any(Path(f"/proc/{pid}").exists() for pid in children) and time.monotonic() < deadline:
        time.sleep(0.2)
    assert children and not any(Path(f"/proc/{pid}").exists() for pid in children), "worker processes left running"


@pytest.mark.parametrize("header, rows, date_column, expected", [
    # A date column and a year/month pair are dates, not series; one bad cell keeps a column in.
    (["date", "a", "b"], [["2001-01", "1", "2"], ["2001-02", "3", "x"], ["2001-03", "4", "5"]], None, ["a", "b"]),
    (["year", "month", "v"], [["2001", "1", "2"], ["2001", "2", "3"]], None, ["v"]),
    (["id", "label", "v"], [["1", "x", "2"], ["2", "y", "3"]], None, ["id", "v"]),
    # Dates as the reader takes them: '.' separators, '/' with a time; a bare year needs a date-like name.
    (["month", "v"], [["2000.01", "1"], ["2000.02", "2"]], None, ["v"]),
    (["stamp", "v"], [["2000/01/02 10:00", "1"], ["2000/01/02 11:00", "2"]], None, ["v"]),
    (["when", "v"], [["2000", "1"], ["2001", "2"]], None, ["when", "v"]),
    # A pair given as the date column, as for the reader.
    (["yr", "mo", "v"], [["2001", "1", "2"], ["2001", "2", "3"]], "yr,mo", ["v"]),
])
def test_wide_file_default_columns(tmp_path, header, rows, date_column, expected):
    path = tmp_path / "wide.csv"
    path.write_text("\n".join(",".join(row) for row in [header, *rows]) + "\n")
    assert [s.name for s in sources.wide_sources(path, date_column=date_column)] == expected


def test_wide_file_columns_are_those_the_reader_sees(tmp_path):
    # As a spreadsheet saves it: a byte-order mark, semicolons, decimal commas, CRLF; the year
    # and quarter pair dates the rows, as it does for the reader.
    path = tmp_path / "wide.csv"
    lines = ["Year;Quarter;north;south", "2001;1;1,5;2", "2001;2;2,25;NA", "2001;3;3;4,5"]
    path.write_bytes(b"\xef\xbb\xbf" + "\r\n".join(lines).encode() + b"\r\n")
    assert [s.name for s in sources.wide_sources(path)] == ["north", "south"]


def test_a_table_of_years_by_months_is_one_series(tmp_path):
    path = tmp_path / "rainfall.csv"
    months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
    path.write_text("Year," + ",".join(months) + ",Annual\n" +
                    "".join(f"{2000 + y}," + ",".join(str(y * 12 + m) for m in range(12)) + ",1\n" for y in range(3)))
    [source] = sources.wide_sources(path)
    assert (source.name, source.column) == ("rainfall", "Jan..Dec")
    # Months named one by one are series of their own, as the reader reads them.
    assert [s.name for s in sources.wide_sources(path, ["Jan", "Dec"])] == ["Jan", "Dec"]


@pytest.mark.parametrize("columns", [None, ["sales", "Sales"], ["Sales"], ["3"]])
def test_columns_the_reader_cannot_tell_apart_are_refused(tmp_path, columns):
    # The reader finds "Sales" as the first column of that name in any case: "sales".
    path = tmp_path / "wide.csv"
    path.write_text("date,sales,Sales\n2001-01,1,2\n2001-02,3,4\n")
    with pytest.raises(sources.FleetInputError, match="columns 'sales', 'Sales' differ only in case"):
        sources.wide_sources(path, columns)


def test_long_table_is_split_with_its_own_delimiter_and_dates(tmp_path):
    table = tmp_path / "long.csv"
    table.write_text("store;day;sales\nnorth;2000-01-01;20,5\nsouth;2000-01-01;7,25\nnorth;2000-01-02;21,0\n")
    split = sources.split_long(table, tmp_path / "split", "store", "sales")
    assert [(s.name, s.reader) for s in split] == [("north", {"delimiter": ";"}), ("south", {"delimiter": ";"})]
    # Cells copied as they are: the reader takes a decimal comma only beside ';' or a tab.
    assert Path(split[0].data).read_text() == "sales\n20,5\n21,0\n"
    tabbed = tmp_path / "tabbed.csv"
    tabbed.write_text(table.read_text().replace(";", "\t"))
    split = sources.split_long(tabbed, tmp_path / "split-tabbed", "store", "sales", date_column="day")
    assert Path(split[1].data).read_text() == "day\tsales\n2000-01-01\t7,25\n"
    # A year and month pair is copied whole, and named for the reader, which finds it alone only as year,month.
    paired = tmp_path / "paired.csv"
    paired.write_text("store,yr,mo,sales\nnorth,2000,1,20.5\nnorth,2000,2,21\n")
    split = sources.split_long(paired, tmp_path / "split-paired", "store", "sales", date_column="yr,mo")
    assert split[0].reader == {"delimiter": ",", "date_column": "yr,mo"}
    assert Path(split[0].data).read_text() == "yr,mo,sales\n2000,1,20.5\n2000,2,21\n"
    # A title above the table is passed over as the series reader passes over it.
    titled = tmp_path / "titled.csv"
    titled.write_text("Sales by store\n\n" + table.read_text())
    split = sources.split_long(titled, tmp_path / "split-titled", "store", "sales")
    assert [s.name for s in split] == ["north", "south"]
    assert Path(split[0].data).read_text() == "sales\n20,5\n21,0\n"


def test_folder_names_are_safe_and_unique():
    assert sources.folder_names(["a/b", "a_b", "A_B", ".hidden", "", "fleet-summary.csv", "x y"]) == [
        "a_b", "a_b-2", "A_B-3", "_hidden", "series", "fleet-summary.csv_", "x_y"]
    # Long names are cut short, and stay unique.
    long = sources.folder_names(["x" * 300, "x" * 300 + "y", "x" * 299])
    assert len(set(name.lower() for name in long)) == 3
    assert all(len(name) <= sources.LONGEST_FOLDER_NAME for name in long)


def test_known_series_keep_their_folders_and_new_ones_take_free_folders():
    namer = sources.FolderNamer({"a b": "a_b", "a_b": "a_b-2"})
    assert [namer.folder_for(name) for name in ["a_b", "a/b", "a b", "A_B"]] == ["a_b-2", "a_b-3", "a_b", "A_B-4"]
    assert namer.folders == {"a b": "a_b", "a_b": "a_b-2", "a/b": "a_b-3", "A_B": "A_B-4"}


def test_output_that_cannot_be_written_gives_one_message_before_any_cluster(tmp_path):
    data, models = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A"])
    (models / ".fleet").mkdir(parents=True)
    (models / ".fleet" / "fleet.json").write_text('{"input": {"format": "wide"}, "series": []}')
    for arguments in (["forecast", models, data, "--horizon", 2, "-o", tmp_path / "missing" / "x.csv"],
                      ["train", data, "-o", "/proc/rnnkit-fleet"]):
        done = _fleet(*arguments, "--workers", 1, timeout=60)
        assert done.returncode == 1 and done.stderr.count("\n") == 1, done.stderr
        assert done.stderr.startswith("fleet: error: ") and "Traceback" not in done.stderr


@pytest.fixture
def command_main(monkeypatch):
    """The fleet's main with a stand-in cluster, its signal handlers undone afterwards."""
    from rnnkit.fleet import command
    monkeypatch.setattr(command, "open_cluster", lambda *_: contextlib.nullcontext(None))
    handlers = {number: signal.getsignal(number) for number in (signal.SIGTERM, signal.SIGHUP)}
    yield command
    for number, handler in handlers.items():
        signal.signal(number, handler)


@pytest.mark.parametrize("command_name, error, status, message", [
    ("train", "no-worker", 1, "fleet: error: no worker on the cluster for 300 s; stopped"),
    ("forecast", "no-worker", 1, "fleet: error: no worker on the cluster for 300 s; stopped"),
    ("forecast", "unwritable", 1, "fleet: error: /gone/x.csv: No such file or directory"),
    ("train", "ctrl-c", 130, "(train again with --resume)"),
    ("forecast", "ctrl-c", 130, "fleet: stopped; no forecast table was written (run the forecast again)"),
])
def test_exit_status_and_message_of_a_run_that_cannot_finish(command_main, tmp_path, capsys, monkeypatch,
                                                             command_name, error, status, message):
    from rnnkit.fleet.run import FleetError
    raised = {"no-worker": FleetError("no worker on the cluster for 300 s; stopped"),
              "unwritable": FileNotFoundError(2, "No such file or directory", "/gone/x.csv"),
              "ctrl-c": KeyboardInterrupt()}[error]

    def fail(*_, **__):
        raise raised

    monkeypatch.setattr(command_main, f"{command_name}_fleet", fail)
    data, models = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A"])
    (models / ".fleet").mkdir(parents=True)
    (models / ".fleet" / "fleet.json").write_text('{"input": {"format": "wide"}, "series": []}')
    arguments = ["train", str(data), "-o", str(models)] if command_name == "train" else \
        ["forecast", str(models), str(data), "--horizon", "2", "-o", str(tmp_path / "out.csv")]
    assert command_main.main(arguments) == status
    stderr = capsys.readouterr().err
    assert message in stderr and stderr.count("\n") == 1, stderr
    assert command_name == "train" or "--resume" not in stderr


def test_every_series_option_of_rnnkit_train_is_a_fleet_option():
    program = os.environ.get("RNNKIT_CLI")
    if not program:
        pytest.skip("RNNKIT_CLI names no rnnkit program")
    text = subprocess.run([program, "train", "--help"], capture_output=True, text=True, timeout=60).stdout
    theirs = set(re.findall(r"^\s+(?:-\w,)?(--[a-z][a-z0-9-]*)", text, re.MULTILINE))
    # --series is what the fleet does; --cv-* split rows of a table, which a fleet never has.
    theirs -= {"--help", "--series", "--cv-rows", "--cv-fraction"}
    ours = {name for action in parser_of("train")._actions for name in action.option_strings}
    assert sorted(theirs - ours) == []


def test_the_hybrid_switch_turns_the_default_either_way_or_leaves_it_to_the_core():
    from rnnkit.fleet.command import _settings
    for given, expected in (([], None), (["--hybrid"], True), (["--no-hybrid"], False)):
        arguments = parser_of("train").parse_args(["data.csv", "-o", "out", *given])
        assert _settings(arguments, {"format": "wide"})["hybrid"] is expected, given


def parser_of(command):
    from rnnkit.fleet.command import parser
    commands = next(a for a in parser()._actions if a.dest == "command")
    return commands.choices[command]


def test_cleanup_spares_a_staging_folder_another_run_is_writing(tmp_path):
    from rnnkit.fleet import task

    program = os.environ.get("RNNKIT_CLI")
    if not program:
        pytest.skip("needs RNNKIT_CLI: the other run is the program's")
    data, output = tmp_path / "wide.csv", tmp_path / "race"
    _write_wide(data, ["s1"])
    output.mkdir()
    ended = output / f".s1.new-{_ended_process()}@{socket.gethostname()}-abcdef"
    train = subprocess.Popen([program, "train", str(data), "--series", "--column", "s1", "--epochs", "100000", "--patience", "0",
                              "--ensemble", "2", "--seed", "1", "--progress", "lines", "-o", str(output / "s1")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert re.match(r"member [12]/2  epoch", train.stderr.readline())
        ended.mkdir()
        (output / f"{ended.name}.old").mkdir()
        running = [p for p in output.glob(".s1.new-*") if p != ended and not p.name.endswith(".old")]
        assert len(running) == 1, running
        # What a fleet does before and after every task: only the ended run's folder goes.
        assert task.remove_staging_leftovers(output / "s1") == [ended.name]
        assert running[0].is_dir() and (output / f"{ended.name}.old").is_dir()
        train.send_signal(signal.SIGTERM)
        stdout, stderr = train.communicate(timeout=RUN_LIMIT)
    finally:
        _stop(train)
    assert train.returncode == 143, stderr
    assert json.loads((output / "s1" / "manifest.json").read_text())["seed"] == 1
    # The stop may come before the second member began: a stopped run keeps those that trained.
    assert len(json.loads((output / "s1" / "metrics.json").read_text())["members"]) in (1, 2)


def test_a_second_fleet_on_the_same_folder_is_refused(tmp_path):
    from rnnkit.fleet import run

    data, output = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A"])
    fleet_input = {"format": "wide", "data": str(data), "columns": ["A"]}
    # The lock a running fleet holds, taken by another process; the second fleet is refused
    # before it starts a cluster, and a call of train_fleet before it reaches one.
    holder = subprocess.Popen([PYTHON, "-c", "import sys, time; from rnnkit.fleet import run\n"
                               "with run.fleet_lock(sys.argv[1]):\n    print('held', flush=True); time.sleep(600)",
                               str(output)], stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert holder.stdout.readline() == "held\n"
        second = _fleet("train", data, "-o", output, "--columns", "A", "--epochs", 2, "--progress", "none",
                        "--workers", 1)
        assert second.returncode == 2
        assert f"another fleet is training into this folder (pid {holder.pid} on " in second.stderr, second.stderr
        assert "Hosting" not in second.stderr and "dask" not in second.stderr.lower()
        with pytest.raises(run.FleetUsageError, match="another fleet is training into this folder"):
            run.train_fleet(None, fleet_input, output, {"epochs": 2, "seed": 1}, progress="none")
    finally:
        _stop(holder)
    assert not (output / "A").exists()
    assert not (run.fleet_folder(output) / run.FLEET_FILE).exists()
    # Once the first fleet has ended, the folder is free again.
    with run.fleet_lock(output), run.fleet_lock(output):
        pass


def _earlier_fleet(models):
    """A folder as an earlier fleet leaves it: its record, a model, the summaries, a staged model."""
    (models / ".fleet").mkdir(parents=True)
    (models / ".fleet" / "fleet.json").write_text('{"input": {"format": "wide"}, "series": [], "folders": {"A": "A"}}')
    (models / "A").mkdir()
    (models / "A" / "manifest.json").write_text("{}")
    (models / "fleet-summary.csv").write_text("series\n")
    (models / ".A.new-x1y2z3").mkdir()


@pytest.mark.parametrize("contents, message", [
    ("absent", None),
    ("empty", None),
    ("earlier fleet", None),
    ("own file", "holds files of its own ('notes.txt') and no fleet wrote it"),
    ("own folder", "holds files of its own ('photos') and no fleet wrote it"),
    ("earlier fleet and own file", "is a fleet's folder that also holds 'notes.txt', which no fleet wrote"),
    ("a file", "is not a folder"),
])
def test_a_fleet_fills_only_an_absent_empty_or_earlier_fleet_folder(command_main, tmp_path, capsys, monkeypatch,
                                                                   contents, message):
    data, models = tmp_path / "wide.csv", tmp_path / "models"
    _write_wide(data, ["A"])
    if contents == "a file":
        models.write_text("mine")
    elif contents != "absent":
        models.mkdir()
    if "earlier fleet" in contents:
        _earlier_fleet(models)
    if "own file" in contents:
        (models / "notes.txt").write_text("mine")
    if contents == "own folder":
        (models / "photos").mkdir()
    before = sorted(p.name for p in models.iterdir()) if models.is_dir() else None
    ran = []
    monkeypatch.setattr(command_main, "train_fleet", lambda *arguments, **_: ran.append(arguments) or [])
    status = command_main.main(["train", str(data), "-o", str(models)])
    stderr = capsys.readouterr().err
    if message is None:
        assert status == 0 and len(ran) == 1, stderr
        return
    assert status == 2 and ran == [] and stderr.startswith(f"fleet: error: {models} {message}")
    assert stderr.count("\n") == 1
    assert (sorted(p.name for p in models.iterdir()) if models.is_dir() else None) == before
    # The library's entry refuses it as well, before it touches the cluster.
    from rnnkit.fleet.run import FleetUsageError, train_fleet
    with pytest.raises(FleetUsageError, match=re.escape(message)):
        train_fleet(None, {"format": "wide", "data": str(data)}, models, {})


def _row(series, status, seconds, network, best_baseline=None):
    """A summary row whose network has test RMSE network on both outputs; best_baseline =
    (summary name, RMSE) beats or trails it."""
    from rnnkit.fleet.task import BASELINES
    row = {"series": series, "folder": series, "status": status, "message": "", "seconds": seconds,
           "cpu_seconds": seconds, "first_layer_alive": True, "recurrent_alive": True}
    for output in (1, 2):
        for name, _ in BASELINES:
            row[f"{name}_rmse{output}"] = network if name == "network" else network * 2
        if best_baseline:
            row[f"{best_baseline[0]}_rmse{output}"] = best_baseline[1]
    return row


def test_summary_counts_kept_apart_keeps_their_time_and_names_a_better_baseline(tmp_path):
    pytest.importorskip("matplotlib")
    from rnnkit.fleet import summary
    rows = [_row("A", "trained", 3.0, 1.0), _row("B", "kept", float("nan"), 1.0, ("ar", 0.8)),
            _row("C", "kept", 12.5, 1.0), {"series": "D", "folder": "D", "status": "failed", "message": "too short"}]
    figure = summary.summary_figure(rows)
    try:
        assert figure._suptitle.get_text().startswith(
            "4 series: 1 trained, 2 kept from an earlier run, 1 failed; a baseline beats the network on 1,")
        right = figure.axes[1]
        heights = {(round(bar.get_x() + bar.get_width() / 2), bar.get_height()) for bar in right.patches}
        assert (0, 3.0) in heights and (2, 12.5) in heights  # C keeps its earlier run's time
        assert [text.get_text() for text in right.texts] == ["kept"] and right.texts[0].get_position()[0] == 1
    finally:
        import matplotlib.pyplot as plt
        plt.close(figure)
    summary.write_summary_csv(tmp_path / "fleet-summary.csv", rows)
    with open(tmp_path / "fleet-summary.csv", newline="") as handle:
        written = {row["series"]: row for row in csv.DictReader(handle)}
    assert [(written[s]["best1"], written[s]["best2"]) for s in "ABCD"] == [
        ("network", "network"), ("linear-ar", "linear-ar"), ("network", "network"), ("", "")]
    assert written["B"]["verdict"] == ("output 1: linear-ar beats the network (test RMSE 0.8 against 1); "
                                       "output 2: linear-ar beats the network (test RMSE 0.8 against 1)")
    assert written["A"]["verdict"] == "the network is best on the test part" and written["D"]["verdict"] == ""


def test_the_end_of_a_fleet_run_names_the_series_a_baseline_beats(command_main, tmp_path, capsys, monkeypatch):
    data = tmp_path / "wide.csv"
    _write_wide(data, ["A"])
    rows = [_row("A", "trained", 3.0, 1.0), _row("B", "trained", 3.0, 1.0, ("naive", 0.5))]
    monkeypatch.setattr(command_main, "train_fleet", lambda *_, **__: rows)
    assert command_main.main(["train", str(data), "-o", str(tmp_path / "models")]) == 0
    assert ("fleet: a baseline beats the network on the test part of 1 of 2 series: B (naive) "
            "(verdict in fleet-summary.csv)\n") in capsys.readouterr().err


@pytest.mark.parametrize("umask, existing, mode", [
    (0o022, None, 0o644), (0o077, None, 0o600), (0o002, None, 0o664), (0o022, 0o640, 0o640)])
def test_summary_files_follow_the_umask_or_keep_their_mode(tmp_path, umask, existing, mode):
    pytest.importorskip("matplotlib")
    from rnnkit.fleet import summary
    rows = [_row("A", "trained", 3.0, 1.0)]
    paths = [tmp_path / "fleet-summary.csv", tmp_path / "fleet-summary.png"]
    for path in paths if existing else []:
        path.write_text("earlier")
        path.chmod(existing)
    previous = os.umask(umask)
    try:
        summary.write_summary_csv(paths[0], rows)
        summary.draw_summary(paths[1], rows)
    finally:
        os.umask(previous)
    assert [oct(path.stat().st_mode & 0o777) for path in paths] == [oct(mode)] * 2


def test_a_model_without_members_is_neither_alive_nor_dead():
    from rnnkit.fleet import task

    dead = {"hidden1Synapse": {"alive": True}, "recurrentSynapse": {"alive": False}}
    assert task.figures_of({"members": [dead]})["recurrent_alive"] is False
    # A series too short for the network: the classical forecasters alone, no layers to judge.
    figures = task.figures_of({"test": [{"output": 1, "naive": {"rmse": 2.0}}], "members": []})
    assert figures["first_layer_alive"] is None and figures["recurrent_alive"] is None
    assert figures["naive_rmse1"] == 2.0 and np.isnan(figures["network_rmse1"])
