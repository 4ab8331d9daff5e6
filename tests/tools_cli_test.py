"""The rnnkit program end to end: outputs of train, agreement of its commands with the
library, and one clear message, a documented exit status and no output for every failure.

Needs RNNKIT_CLI (the program) and, for the cross-checks, the rnnkit Python package with
RNNKIT_LIBRARY; CTest sets all three.
"""
import csv
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import rnnkit

CLI = os.environ.get("RNNKIT_CLI", "rnnkit")
EPOCHS = 5


def run(*arguments, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE):
    result = subprocess.run([CLI, *map(str, arguments)], stdout=stdout, stderr=subprocess.PIPE, text=True,
                            stdin=stdin)
    if check and result.returncode != 0:
        raise AssertionError(f"rnnkit {' '.join(map(str, arguments))} failed:\n{result.stderr}")
    return result


def rows_of(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def temporaries(folder):
    """Files or folders a write in progress leaves: the program's, the library's and staged model folders."""
    return [p for p in Path(folder).rglob(".*") if ".tmp" in p.name or ".new-" in p.name]


@pytest.fixture(scope="module")
def series_file(tmp_path_factory):
    """400 months of a noisy seasonal series with a header."""
    folder = tmp_path_factory.mktemp("series")
    generator = np.random.default_rng(11)
    t = np.arange(400)
    values = 60 + 40 * np.sin(t / 20.0) + generator.normal(0, 3, t.size)
    path = folder / "series.csv"
    with open(path, "w") as file:
        file.write("month,value\n")
        for k, value in zip(t, values):
            file.write(f"{k},{value:.3f}\n")
    return path


@pytest.fixture(scope="module")
def table_file(series_file, tmp_path_factory):
    """The series as a table: 36 lags, then the next two values (363 rows)."""
    values = np.genfromtxt(series_file, delimiter=",", skip_header=1)[:, 1]
    rows = np.array([values[r:r + 38] for r in range(values.size - 37)])
    path = tmp_path_factory.mktemp("table") / "table.csv"
    np.savetxt(path, rows, delimiter=",", fmt="%.3f")
    return path


@pytest.fixture(scope="module")
def trained(table_file, tmp_path_factory):
    """One short table-mode run with a cross-validation tail: 363 rows, 50 held out."""
    out = tmp_path_factory.mktemp("trained")
    result = run("train", table_file, "--cv-rows", 50, "--epochs", EPOCHS, "--seed", 5, "--progress", "none", "-o", out)
    return out, result


@pytest.fixture(scope="module")
def model(series_file, tmp_path_factory):
    """One short series run: a model folder."""
    out = tmp_path_factory.mktemp("model") / "model"
    result = run("train", series_file, "--series", "--epochs", 3, "--seed", 5, "--progress", "none", "-o", out)
    return out, result


def test_table_train_writes_every_output_and_a_summary(trained):
    out, result = trained
    assert sorted(p.name for p in out.iterdir()) == [
        "best-weights.txt", "cost-history.csv", "forecast.csv", "weights.txt"]
    assert "dropped the oldest 13 row(s)" in result.stderr  # 363 - 50 = 313 -> 300

    history = rows_of(out / "cost-history.csv")
    assert [int(row["epoch"]) for row in history] == list(range(1, EPOCHS + 1))
    assert all(float(row["training_cost"]) > 0 and float(row["cross_validation_cost"]) > 0 for row in history)

    forecast = rows_of(out / "forecast.csv")
    parts = [row["part"] for row in forecast]
    assert parts == ["unused"] * 13 + ["training"] * 300 + ["cross-validation"] * 50
    # The naive forecast of a row is the previous row's desired values.
    assert float(forecast[1]["naive1"]) == float(forecast[0]["actual1"])

    assert f"Epochs trained: {EPOCHS} of {EPOCHS}" in result.stdout
    assert "Best cost:" in result.stdout and "(cross-validation) at epoch" in result.stdout
    assert "Forecast error on the cross-validation part" in result.stdout
    assert "output 1: network" in result.stdout and "(50 rows)" in result.stdout
    assert "first layer (hidden1Synapse)" in result.stdout and "recurrent loop (recurrentSynapse)" in result.stdout


def test_naive_forecast_error_in_the_summary_matches_the_forecast_file(trained):
    out, result = trained
    forecast = [row for row in rows_of(out / "forecast.csv") if row["part"] == "cross-validation"]
    actual = np.array([float(row["actual1"]) for row in forecast])
    naive = np.array([float(row["naive1"]) for row in forecast])
    network = np.array([float(row["forecast1"]) for row in forecast])
    line = next(line for line in result.stdout.splitlines() if "output 1:" in line)
    reported_network = float(line.split("network ")[1].split(",")[0])
    reported_naive = float(line.split("last value ")[1].split(",")[0])
    assert reported_naive == pytest.approx(np.sqrt(np.mean((naive - actual) ** 2)), rel=1e-5)
    assert reported_network == pytest.approx(np.sqrt(np.mean((network - actual) ** 2)), rel=1e-5)


def test_progress_display_does_not_change_training(table_file, trained, tmp_path):
    quiet, _ = trained
    shown = tmp_path / "shown"
    result = subprocess.run([CLI, "train", table_file, "--cv-rows", "50", "--epochs", str(EPOCHS), "--seed", "5",
                             "--progress", "bar", "-o", shown], capture_output=True)
    assert result.returncode == 0
    assert f"]  epoch {EPOCHS}/{EPOCHS}".encode() in result.stderr and b"\r[" in result.stderr
    for name in ["weights.txt", "best-weights.txt", "cost-history.csv", "forecast.csv"]:
        assert (shown / name).read_bytes() == (quiet / name).read_bytes(), name

    lines = run("train", table_file, "--cv-rows", 50, "--epochs", EPOCHS, "--seed", 5,
                "--progress", "lines", "-o", tmp_path / "lines").stderr
    assert [line.split()[1] for line in lines.splitlines() if line.startswith("epoch")] == [
        f"{e}/{EPOCHS}" for e in range(1, EPOCHS + 1)]


def test_series_progress_counts_each_members_epochs_and_shows_no_validation_before_there_is_one(series_file,
                                                                                                  tmp_path):
    # One thread: member 2 starts after member 1, with a warm-up of its own.
    # Every window in every epoch, so every epoch after the warm-up is validated.
    lines = run("train", series_file, "--series", "--epochs", 12, "--warm-up", 4, "--batch-windows", 0, "--ensemble", 2,
                "--threads", 1,
                "--seed", 1, "--progress", "lines", "-o", tmp_path / "model").stderr
    shown = [re.fullmatch(r"member (\d)/2  epoch +(\d+)/12  cost \S+(  cv \S+)?(  done|  [\d:]+ left)?", line)
             for line in lines.splitlines() if line.startswith("member")]
    assert shown and all(shown), lines
    seen = [(int(m[1]), int(m[2]), m[3] is not None) for m in shown]
    assert seen == [(member, epoch, epoch > 4) for member in (1, 2) for epoch in range(1, 13)]


def test_table_recall_and_sensitivity_match_the_library(trained, tmp_path):
    out, _ = trained
    generator = np.random.default_rng(3)
    inputs = generator.uniform(0, 100, (7, 36))
    table = tmp_path / "inputs.csv"
    np.savetxt(table, inputs, delimiter=",", fmt="%.17g")
    run("recall", out / "weights.txt", table, "-o", tmp_path / "outputs.csv")
    outputs = np.genfromtxt(tmp_path / "outputs.csv", delimiter=",", skip_header=1)
    run("sensitivity", out / "weights.txt", table, "--dither", 0.05, "-o", tmp_path / "sensitivity.csv")
    rows = np.genfromtxt(tmp_path / "sensitivity.csv", delimiter=",", skip_header=1)
    assert rows.shape == (36, 3)
    assert list(rows[:, 0]) == list(range(1, 37))
    with rnnkit.Network(training=False, weights=out / "weights.txt") as net:
        assert np.array_equal(outputs, net.response(inputs))
    with rnnkit.Network(training=False, weights=out / "weights.txt") as net:
        assert np.array_equal(rows[:, 1:], net.sensitivity(inputs, dither=0.05))
    # The same rows as a spreadsheet may save them: semicolons, decimal commas, a byte-order
    # mark, a header and CRLF read as the same table.
    spreadsheet = tmp_path / "inputs-semicolon.csv"
    lines = [";".join(f"in{k}" for k in range(1, 37))] + [";".join(repr(v).replace(".", ",") for v in row) for row in inputs]
    spreadsheet.write_bytes(b"\xef\xbb\xbf" + "\r\n".join(lines).encode() + b"\r\n")
    run("recall", out / "weights.txt", spreadsheet, "-o", tmp_path / "outputs-semicolon.csv")
    assert np.array_equal(np.genfromtxt(tmp_path / "outputs-semicolon.csv", delimiter=",", skip_header=1), outputs)


def test_info_describes_a_best_weights_file(trained):
    out, _ = trained
    info = run("info", out / "best-weights.txt").stdout
    assert "Version:        243" in info
    assert "Comment:        // Saved During Cross Validation, Epoch " in info
    assert "Records:        39 found; forward 16 of 16, training 23 of 23" in info
    assert "Inputs:         36 channel(s), one pair per channel" in info  # table mode scales each channel
    assert "Best cost:" in info
    assert "Memory: first layer (hidden1Synapse)" in info


def test_series_train_writes_a_model_folder_and_names_what_it_did(model, series_file):
    out, result = model
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["column"] == "value" and manifest["seed"] == 5 and manifest["epochs"] == 3
    members = [member["folder"] for member in manifest["members"]]
    assert sorted(p.name for p in out.iterdir()) == sorted(
        ["cost-history.csv", "forecast.csv", "manifest.json", "metrics.json"] + members)
    summary = result.stdout
    assert "column value" in summary  # the default column is named
    for forecaster in ["forecast", "network", "exp. smoothing", "theta", "linear AR(36)", "naive", "seasonal naive"]:
        assert sum(line.split()[1:2] == [forecaster.split()[0]] and line.startswith("  ") and line.split()[0] in "12"
                   for line in summary.splitlines()) == 2, forecaster  # both outputs
    assert "The forecast: " in summary and "Backtest from " in summary
    assert "RMSE" in summary and "MAE" in summary and "validation" in summary and "test" in summary
    for member in manifest["members"]:  # the state of every member's memory, said plainly
        line = next(line for line in summary.splitlines() if line.startswith(f"Member {member['member']} "))
        assert f"(seed {member['seed']}): first layer (hidden1Synapse) " in line
        assert "recurrent loop (recurrentSynapse) " in line
    assert not temporaries(out.parent)

    info = run("info", out).stdout
    assert "Series:         column 'value'" in info
    assert "hybrid (the network learns what the linear AR(36) misses)" in info
    assert f"Member 1 (seed {manifest['members'][0]['seed']}):" in info


def test_recall_and_sensitivity_on_a_model_use_its_settings(model, series_file, tmp_path):
    out, _ = model
    recalled = np.genfromtxt(run("recall", out, series_file).stdout.splitlines(), delimiter=",", skip_header=1)
    forecast = rows_of(out / "forecast.csv")
    values = np.genfromtxt(series_file, delimiter=",", skip_header=1)[:, 1]
    # Every window of 36 values up to the last one: the first n - 37 are forecast.csv's rows.
    assert recalled.shape == (values.size - 35, 2)
    expected = np.array([[float(row["network1"]), float(row["network2"])] for row in forecast])
    assert recalled[:len(forecast)] == pytest.approx(expected, rel=1e-9)

    run("sensitivity", out, series_file, "-o", tmp_path / "sensitivity.csv")
    rows = np.genfromtxt(tmp_path / "sensitivity.csv", delimiter=",", skip_header=1)
    assert rows.shape == (36, 3)
    # The model's table is the mean of its members' tables, each through the library over
    # every window of 36 values less its newest value (the "change" transform), default dither.
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["transform"] == "change" and len(manifest["members"]) > 1
    windows = np.lib.stride_tricks.sliding_window_view(values, 36)
    inputs = np.ascontiguousarray(windows - windows[:, -1:])
    total = np.zeros((36, 2))
    for member in manifest["members"]:
        best = out / member["folder"] / "best-weights.txt"
        weights = best if manifest["best-by"] == "validation" and best.exists() else best.with_name("weights.txt")
        with rnnkit.Network(training=False, weights=weights) as net:
            total += net.sensitivity(inputs, dither=0.01)
    assert np.array_equal(rows[:, 1:], total / len(manifest["members"]))


def test_forecast_gives_one_row_per_step_past_the_end(model, series_file, tmp_path):
    out, _ = model
    told = run("forecast", out, series_file, "--series", "--horizon", 7, "-o", tmp_path / "future.csv").stderr
    # What the forecast is made of, and the forms the classical forecasters took on every value.
    assert "rnnkit: made of steps 1-" in told
    assert re.search(r"rnnkit: fitted on every value: .*ets\([AM],", told), told
    rows = rows_of(tmp_path / "future.csv")
    # The series has no dates; the model's forecast, its intervals and the network alone.
    assert list(rows[0].keys()) == ["step", "forecast", "lower80", "upper80", "lower95", "upper95", "network"]
    assert [int(row["step"]) for row in rows] == list(range(1, 8))
    assert np.all(np.isfinite([float(row["forecast"]) for row in rows]))


def test_semicolon_file_with_dates_from_standard_input_end_to_end(tmp_path):
    months = [f"{1990 + k // 12}-{k % 12 + 1:02d}" for k in range(160)]
    generator = np.random.default_rng(2)
    flow = 50 + 20 * np.sin(np.arange(160) / 2.0) + generator.normal(0, 1, 160)
    text = "Month;Station;Flow\n" + "".join(f"{m};north;{v:.2f}\n" for m, v in zip(months, flow))
    data = tmp_path / "flow.csv"
    data.write_text(text)
    with open(data) as stdin:
        result = run("train", "-", "--series", "--column", "FLOW", "--epochs", 2, "--seed", 1, "--progress", "none",
                     "-o", tmp_path / "m", stdin=stdin)
    assert "column Flow" in result.stdout
    manifest = json.loads((tmp_path / "m" / "manifest.json").read_text())
    assert manifest["delimiter"] == ";" and manifest["date-column"] == "Month"
    assert rows_of(tmp_path / "m" / "forecast.csv")[0]["date"] == months[36]  # row 1 forecasts value 37

    future = run("forecast", tmp_path / "m", data, "--horizon", 3).stdout.splitlines()
    assert future[0] == "step,Month,forecast,lower80,upper80,lower95,upper95,network"
    assert [line.split(",")[1] for line in future[1:]] == ["2003-05", "2003-06", "2003-07"]  # 160 months from 1990-01


def test_gaps_are_filled_counted_in_the_metrics_and_kept_as_the_models_rule(tmp_path):
    months = [f"{1990 + k // 12}-{k % 12 + 1:02d}" for k in range(160)]
    flow = [f"{50 + 20 * np.sin(k / 2.0):.2f}" for k in range(160)]
    flow[0] = "NA"                          # the series starts late: dropped, not filled
    flow[40], flow[41], flow[90] = "", "#N/A", "null"
    del months[120], flow[120]              # a month the file skips: filled too
    data = write(tmp_path / "flow.csv", "month,flow\n" + "".join(f"{m},{v}\n" for m, v in zip(months, flow)))
    result = run("train", data, "--series", "--epochs", 2, "--ensemble", 1, "--seed", 1, "--progress", "none",
                 "-o", tmp_path / "m")
    assert ("Missing values: 4 filled by linear interpolation, 1 dropped (at the ends); 1 of them dates the file "
            "skips.") in result.stdout
    metrics = json.loads((tmp_path / "m" / "metrics.json").read_text())
    assert metrics["missing"] == {"filled": 4, "dropped": 1, "skipped-dates": 1, "rule": "interpolate"}
    manifest = json.loads((tmp_path / "m" / "manifest.json").read_text())
    assert manifest["missing"] == "interpolate" and manifest["values"] == 159
    dates = [row["date"] for row in rows_of(tmp_path / "m" / "forecast.csv")]
    assert "2000-01" in dates and dates[-1] == "2003-03"  # the last row's first target is the value before the last

    future = run("forecast", tmp_path / "m", data, "--horizon", 2).stdout.splitlines()
    assert [line.split(",")[1] for line in future[1:]] == ["2003-05", "2003-06"]
    refused = run("forecast", tmp_path / "m", data, "--missing", "refuse", check=False)
    assert refused.returncode == 3 and refused.stdout == ""
    assert "flow.csv: 1 date(s) missing between line 121 (1999-12) and line 122 (2000-02) (--missing refuse)" in \
        refused.stderr


def test_invert_reports_what_the_row_it_writes_gives_when_fed_back(model, series_file, tmp_path):
    out, _ = model
    # Wanting what the model gives a little higher than the first window: the row found, read back as a
    # series of 36 values (one window, change transform), must give the outputs invert reported.
    first = np.genfromtxt(run("recall", out, series_file).stdout.splitlines(), delimiter=",", skip_header=1)[0]
    wanted = f"{first[0] + 1:.6f},{first[1] + 1:.6f}"
    result = run("invert", out, series_file, "--row", 1, "--want", wanted, "--allow-miss", "-o", tmp_path / "row.csv")
    row = rows_of(tmp_path / "row.csv")[0]
    values = [row[f"input{i}"] for i in range(1, 37)]
    (tmp_path / "window.csv").write_text("value\n" + "\n".join(values) + "\n")
    fed_back = run("recall", out, tmp_path / "window.csv").stdout.splitlines()
    assert len(fed_back) == 2
    assert [float(x) for x in fed_back[1].split(",")] == pytest.approx(
        [float(row["output1"]), float(row["output2"])], rel=1e-12, abs=1e-9)
    assert "the row found gives" in result.stderr


def test_invert_aims_a_hybrid_model_at_what_its_autoregression_leaves(model, series_file, tmp_path):
    # The default model is hybrid: its outputs are the autoregression's forecast of the row plus the
    # network's. A search that asked the network for the whole wanted value missed by up to 48 on
    # this series (values 20..100); aimed at what the autoregression leaves, it comes within 5 (a
    # network of three epochs cannot always move both outputs as far as asked).
    out, _ = model
    assert json.loads((out / "manifest.json").read_text())["hybrid"] is not None
    given = np.genfromtxt(run("recall", out, series_file).stdout.splitlines(), delimiter=",", skip_header=1)
    for row in (1, 100, 300):
        wanted = given[row - 1] + 1.0
        run("invert", out, series_file, "--row", row, "--want", f"{wanted[0]:.6f},{wanted[1]:.6f}", "--allow-miss",
            "-o", tmp_path / "row.csv")
        found = rows_of(tmp_path / "row.csv")[0]
        reached = np.array([float(found["output1"]), float(found["output2"])])
        assert np.max(np.abs(reached - wanted)) < 5.0, row


@pytest.mark.parametrize("signal_number, status", [(signal.SIGTERM, 143), (signal.SIGHUP, 129),
                                                   (signal.SIGINT, 130), (signal.SIGUSR1, 138)])
def test_stop_signal_during_train_saves_the_model_and_leaves_no_temporary(signal_number, status, series_file,
                                                                         tmp_path):
    out = tmp_path / "model"
    process = subprocess.Popen([CLI, "train", series_file, "--series", "--epochs", "100000", "--patience", "0", "--seed", "3",
                                "--progress", "lines", "-o", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    # The first progress line says training runs; the signal then arrives during an epoch.
    first = process.stderr.readline()
    assert re.match(r"member [1-3]/3  epoch", first), first
    process.send_signal(signal_number)
    stdout, _ = process.communicate()
    assert process.returncode == status
    assert f"Stopped by signal {int(signal_number)}" in stdout
    manifest = json.loads((out / "manifest.json").read_text())
    assert manifest["seed"] == 3
    assert (out / "member-1" / "weights.txt").stat().st_size > 0
    assert not temporaries(tmp_path)


def test_stop_signal_over_a_finished_model_keeps_it_and_what_was_trained_beside_it(series_file, tmp_path):
    out = tmp_path / "model"
    run("train", series_file, "--series", "--epochs", 3, "--seed", 5, "--progress", "none", "-o", out)
    finished = {p.relative_to(out): p.read_bytes() for p in out.rglob("*") if p.is_file()}
    for kept in ["model.stopped", "model.stopped-2"]:
        process = subprocess.Popen([CLI, "train", series_file, "--series", "--epochs", "100000", "--patience", "0", "--seed", "3",
                                    "--progress", "lines", "-o", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
        try:
            assert re.match(r"member [1-3]/3  epoch", process.stderr.readline())
            process.send_signal(signal.SIGTERM)
            stdout, _ = process.communicate(timeout=120)
        finally:
            process.kill()  # never left training 100,000 epochs after a failed check
            process.wait()
        assert process.returncode == 143
        assert f"what was trained is in {tmp_path / kept}" in stdout, stdout
        assert {p.relative_to(out): p.read_bytes() for p in out.rglob("*") if p.is_file()} == finished
        assert json.loads((tmp_path / kept / "metrics.json").read_text())["stopped"] is True
        assert json.loads((tmp_path / kept / "manifest.json").read_text())["seed"] == 3
    assert not temporaries(tmp_path)


def _limited_file_size(size):
    import resource
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


def test_a_write_past_the_file_size_limit_fails_and_leaves_nothing_behind(model, series_file, tmp_path):
    out, _ = model
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    host = socket.gethostname()
    ended = subprocess.Popen(["true"])
    ended.wait()
    # Scratch files of a killed run, and of this live process.
    (scratch / f"rnnkit-output-{ended.pid}@{host}-abc123").write_text("left")
    (scratch / f"rnnkit-output-{os.getpid()}@{host}-def456").write_text("live")
    plain = write(tmp_path / "plain.csv", "old\n")
    linked = write(tmp_path / "linked.csv", "old\n")
    os.link(linked, tmp_path / "other-name.csv")
    # A plain file is written beside itself and renamed; a hard-linked one through a scratch file.
    for target in [plain, linked]:
        result = subprocess.run([CLI, "forecast", out, series_file, "--horizon", "200", "-o", target],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, TMPDIR=str(scratch)), preexec_fn=_limited_file_size(100))
        assert result.returncode == 1, (target, result.returncode, result.stderr)
        assert f"rnnkit: error: {target}: cannot write" in result.stderr, result.stderr
        assert target.read_text() == "old\n"
        assert not temporaries(tmp_path)
        # The killed run's scratch file goes at the start of the next run; the live one's stays.
        assert sorted(p.name for p in scratch.iterdir()) == [f"rnnkit-output-{os.getpid()}@{host}-def456"]


def test_model_folder_refuses_contradicting_options(model, series_file):
    out, _ = model
    for option in [["--transform", "level"], ["--column", "month"]]:
        result = run("forecast", out, series_file, *option, check=False)
        assert result.returncode == 2, option
        assert "contradicts" in result.stderr and result.stdout == ""


def test_output_onto_a_link_or_a_fifo_stays_what_it_was(model, series_file, tmp_path):
    out, _ = model
    target = tmp_path / "target.csv"
    target.write_text("old\n")
    link = tmp_path / "link.csv"
    link.symlink_to(target)
    run("forecast", out, series_file, "--horizon", 2, "-o", link)
    assert link.is_symlink() and target.read_text().startswith("step,forecast")

    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE, text=True)
    run("forecast", out, series_file, "--horizon", 2, "-o", fifo)
    assert reader.communicate()[0].startswith("step,forecast")
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)


# The full-disk run, in a mount namespace of its own (unshare): the small file system goes
# with that process however the test ends. Reports what it saw as JSON; exit 77: no mount.
FULL_DISK_RUN = r"""
import json, os, subprocess, sys
cli, model, series, small, report = sys.argv[1:]
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=400k", "tmpfs", small]).returncode != 0:
    sys.exit(77)
target, other = os.path.join(small, "out.csv"), os.path.join(small, "other.csv")
subprocess.run([cli, "forecast", model, series, "--horizon", "30", "-o", target], check=True)
os.link(target, other)
old = open(target, "rb").read()
with open(os.path.join(small, "filler"), "wb", buffering=0) as filler:
    try:
        while True:
            filler.write(b"f" * 4096)
    except OSError:
        pass
result = subprocess.run([cli, "forecast", model, series, "--horizon", "2000", "-o", target],
                        capture_output=True, text=True)
seen = {"status": result.returncode, "stderr": result.stderr, "old": old.hex(),
        "target": open(target, "rb").read().hex(), "other": open(other, "rb").read().hex()}
with open(report, "w") as file:
    json.dump(seen, file)
"""


def test_a_full_disk_leaves_a_hard_linked_output_whole(model, series_file, tmp_path):
    """An output with a second name is written in place; when the new table does not fit, both
    names keep the old one and the run says why."""
    out, _ = model
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        pytest.skip("cannot make a mount namespace (needs root)")
    small = tmp_path / "small"
    small.mkdir()
    report = tmp_path / "report.json"
    child = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-c", FULL_DISK_RUN,
                            CLI, out, series_file, small, report], capture_output=True, text=True)
    if child.returncode == 77:
        pytest.skip("cannot mount a small tmpfs")
    assert child.returncode == 0, child.stderr
    seen = json.loads(report.read_text())
    assert seen["status"] == 1
    assert "No space left on device" in seen["stderr"]
    assert seen["target"] == seen["old"] and seen["other"] == seen["old"]


def write(path, text):
    path.write_text(text)
    return path


def made(path, make):
    make(path)
    return path


def linked_to_zero(path):
    path.symlink_to("/dev/zero")


def copy_replacing(folder, copy, name, replace):
    """A copy of a model folder whose file `name` is replaced by replace(path), e.g. a FIFO."""
    shutil.copytree(folder, copy)
    (copy / name).unlink()
    replace(copy / name)
    return copy


def table_text(rows, columns, bad=None):
    lines = []
    for r in range(rows):
        cells = [f"{(r * columns + c) % 17 * 0.5}" for c in range(columns)]
        if bad and r == bad[0]:
            cells[bad[1]] = bad[2]
        lines.append(",".join(cells))
    return "\n".join(lines) + "\n"


def series_text(values):
    return "value\n" + "".join(f"{v}\n" for v in values)


@pytest.mark.parametrize("case, status, message", [
    ("missing input", 1, "absent.csv"),
    ("wrong column count", 3, "expected 38 columns (36 inputs, then 2 desired outputs), found 37"),
    ("non-numeric cell", 3, "data.csv:3:5: 'abc' in column 5 is not a finite number"),
    ("huge value in a table", 3, "data.csv:4:2: '1e300' in column 2 is too large"),
    ("huge value in a series", 3, "s.csv: line 6, column 1 (value): '1e+300' is too large"),
    ("not finite in a series", 3, "s.csv: line 3, column 1 (value): 'inf' is not a finite number"),
    ("gaps over a fifth of a series", 3, "s.csv: 19 of the 79 values of column value are missing; more than 20%"),
    ("unwritable output folder", 1, "cannot create the output folder"),
    ("too few rows", 3, "training needs at least 50 rows"),
    ("unknown series column", 3, "nope"),
    ("series without a model folder", 2, "needs -o DIR"),
    ("model folder over a file", 2, "is not a folder"),
    ("table options with a series", 2, "--cv-rows"),
    ("series option without series", 2, "--column needs --series"),
    ("unknown option", 2, "--frobnicate"),
    ("mistyped option", 2, "--epocs (did you mean --epochs?)"),
    ("mistyped command", 2, "(did you mean train?)"),
    ("series read as rows", 3, "dated.csv:2:1: '2019-01-01' in column 1 is not a finite number "
                               "(a series file? add --series)"),
    ("series too short", 3, "the series has 40 values, too few to train: the network needs 122 with "
                            "validation-fraction 0.2 and test-fraction 0.2, and a shorter series is forecast by the "
                            "classical forecasters alone, which need at least 48 values and windows left for training "
                            "and validation; give more values"),
    ("recall into missing folder", 1, "cannot write here"),
    ("not a weight file", 4, "not a weight file"),
    ("incomplete weight file", 4, "missing record(s): hidden3Axon"),
    ("info on a file cut short", 4, "not a complete weight file"),
    ("info report unwritable", 1, "cannot write"),
    ("invert with three wanted values", 2, "--want"),
    ("invert wanting nan", 2, "--want takes 2 finite numbers"),
    ("invert missing the target", 5, "nothing written (--allow-miss writes it)"),
    ("model with a contradicting option", 2, "contradicts"),
    ("series that is a folder", 1, "dir: is a folder, not a file"),
    ("series that is a device", 1, "/dev/zero: is a character device, not a regular file"),
    ("empty model folder path", 2, "-o: an empty path names no model folder"),
    ("weight file linked to a device", 1, "zero.txt: is a character device, not a regular file"),
    ("model member linked to a device", 1, "best-weights.txt: is a character device, not a regular file"),
    ("manifest that is a FIFO", 1, "manifest.json: is a FIFO, not a regular file"),
    ("table that is a FIFO", 1, "rows.csv: is a FIFO, not a regular file"),
])
def test_every_failure_gives_one_message_a_status_and_no_output(case, status, message, tmp_path, trained, model,
                                                                 series_file):
    weights = trained[0] / "weights.txt"
    folder = model[0]
    good = write(tmp_path / "good.csv", table_text(100, 38))
    values = list(np.round(np.sin(np.arange(80) / 3.0) * 10, 3))
    out = tmp_path / "out"
    kept = write(tmp_path / "kept.csv", "left alone\n")
    arguments = {
        "missing input": lambda: ["train", tmp_path / "absent.csv", "-o", out],
        "wrong column count": lambda: ["train", write(tmp_path / "data.csv", table_text(100, 37)), "-o", out],
        "non-numeric cell": lambda: ["train", write(tmp_path / "data.csv", table_text(100, 38, (2, 4, "abc"))),
                                     "-o", out],
        "huge value in a table": lambda: ["recall", weights, write(tmp_path / "data.csv",
                                                                   table_text(10, 36, (3, 1, "1e300"))), "-o", kept],
        "huge value in a series": lambda: ["train", write(tmp_path / "s.csv", series_text(values[:4] + [1e300] +
                                                                                           values[5:])),
                                           "--series", "-o", out],
        "not finite in a series": lambda: ["forecast", folder, write(tmp_path / "s.csv", series_text(
            values[:1] + ["inf"] + values[2:])), "-o", kept],
        "gaps over a fifth of a series": lambda: ["forecast", folder, write(tmp_path / "s.csv", series_text(
            [v if k % 4 else "NA" for k, v in enumerate(values)])), "-o", kept],
        "unwritable output folder": lambda: ["train", good, "-o", kept / "sub"],
        "too few rows": lambda: ["train", write(tmp_path / "data.csv", table_text(60, 38)), "--cv-rows", 20,
                                 "-o", out],
        "unknown series column": lambda: ["train", series_file, "--series", "--column", "nope", "-o", out],
        "series without a model folder": lambda: ["train", series_file, "--series"],
        "model folder over a file": lambda: ["train", series_file, "--series", "-o", kept],
        "table options with a series": lambda: ["train", series_file, "--series", "--cv-rows", 10, "-o", out],
        "series option without series": lambda: ["train", good, "--column", "2", "-o", out],
        "unknown option": lambda: ["train", good, "--frobnicate", "-o", out],
        "mistyped option": lambda: ["train", series_file, "--series", "--epocs", 3, "-o", out],
        "mistyped command": lambda: ["trian", series_file, "--series", "-o", out],
        "series read as rows": lambda: ["train", write(tmp_path / "dated.csv", "date,value\n" + "".join(
            f"2019-01-{d:02d},{v}\n" for d, v in zip(range(1, 29), values))), "-o", out],
        "series too short": lambda: ["train", write(tmp_path / "s.csv", series_text(values[:40])), "--series", "-o", out],
        "recall into missing folder": lambda: ["recall", weights, good, "-o", tmp_path / "no" / "outputs.csv"],
        "not a weight file": lambda: ["recall", kept, good, "-o", out / "x.csv"],
        "incomplete weight file": lambda: ["sensitivity", write(tmp_path / "w.txt", weights.read_text().replace(
            "#hidden3Axon TanhAxon", "#hidden3Axon Axon")), good, "-o", kept],
        "info on a file cut short": lambda: ["info", write(tmp_path / "w.txt", weights.read_text()[:30000])],
        "info report unwritable": lambda: ["info", weights, "-o", tmp_path / "no" / "report.txt"],
        "invert with three wanted values": lambda: ["invert", weights, good, "--want", "1,2,3"],
        "invert wanting nan": lambda: ["invert", weights, good, "--want", "nan,2"],
        "invert missing the target": lambda: ["invert", folder, series_file, "--want", "1e6,1e6", "-o", kept],
        "model with a contradicting option": lambda: ["recall", folder, series_file, "--transform", "level",
                                                      "-o", kept],
        "series that is a folder": lambda: ["train", made(tmp_path / "dir", Path.mkdir), "--series", "-o", out],
        "series that is a device": lambda: ["forecast", folder, "/dev/zero", "-o", kept],
        "empty model folder path": lambda: ["train", series_file, "--series", "-o", ""],
        "weight file linked to a device": lambda: ["info", made(tmp_path / "zero.txt", linked_to_zero)],
        "model member linked to a device": lambda: ["info", copy_replacing(
            folder, tmp_path / "copy", "member-1/best-weights.txt", linked_to_zero)],
        "manifest that is a FIFO": lambda: ["info", copy_replacing(folder, tmp_path / "copy", "manifest.json", os.mkfifo)],
        "table that is a FIFO": lambda: ["train", made(tmp_path / "rows.csv", os.mkfifo), "-o", out],
    }[case]()
    result = run(*arguments, check=False)
    assert result.returncode == status, result.stderr
    # info still reports what it found in an incomplete file; every other failure writes nothing.
    assert result.stdout == "" or case == "info on a file cut short"
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("rnnkit: error: ") and message in lines[0], result.stderr
    assert not out.exists() or not any(out.iterdir())
    assert kept.read_text() == "left alone\n"
    assert not temporaries(tmp_path)


def test_summary_that_cannot_be_written_fails_the_run(table_file, tmp_path):
    with open("/dev/full", "w") as full:
        result = run("train", table_file, "--epochs", 1, "--seed", 1, "--progress", "none", "-o", tmp_path / "t",
                     check=False, stdout=full)
    assert result.returncode == 1
    assert "cannot write the summary" in result.stderr


def test_help_lists_the_exit_statuses():
    text = run("--help").stdout
    for status in ["0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "129", "130", "143"]:
        assert f"\n  {status}" in text, status


def test_every_settings_refusal_is_reported_in_one_run(series_file, tmp_path):
    result = run("train", series_file, "--series", "--ensemble", 0, "--validation-fraction", 1.5, "--init-scale", 0,
                 "-o", tmp_path / "model", check=False)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.splitlines() == [
        "rnnkit: error: ensemble must be between 1 and 1000",
        "rnnkit: error: validation-fraction must be at least 0 and below 1",
        "rnnkit: error: init-scale must be above 0 and at most 10",
    ]
    assert not (tmp_path / "model").exists()


@pytest.mark.parametrize("typed, meant", [("--epocs", "--epochs"), ("--seires", "--series"),
                                          ("--warmup=5", "--warm-up"), ("--validaton-fraction", "--validation-fraction")])
def test_a_mistyped_option_is_answered_with_the_nearest_one(series_file, tmp_path, typed, meant):
    result = run("train", series_file, "--series", typed, 5, "-o", tmp_path / "model", check=False)
    assert result.returncode == 2
    assert f"(did you mean {meant}?)" in result.stderr, result.stderr


def test_a_warm_up_that_covers_every_epoch_is_said(series_file, tmp_path):
    result = run("train", series_file, "--series", "--warm-up", 50, "--epochs", 3, "--ensemble", 1, "--seed", 1,
                 "--progress", "none", "-o", tmp_path / "model")
    note = "warm-up 50 is not below epochs 3: there is no warm-up, every epoch is validated"
    assert f"rnnkit: note: {note}" in result.stderr.splitlines()
    assert f"Note: {note}" in result.stdout.splitlines()
    assert json.loads((tmp_path / "model" / "manifest.json").read_text())["warm-up"] == 0
    quiet = run("train", series_file, "--series", "--warm-up", 2, "--epochs", 3, "--ensemble", 1, "--seed", 1,
                "--progress", "none", "-o", tmp_path / "other")
    assert "warm-up" not in quiet.stderr and "Note: warm-up" not in quiet.stdout


def test_info_on_a_model_folder_shows_the_best_epoch_and_cost_training_recorded(series_file, tmp_path):
    # After a warm-up the best-weights file counts its epochs from the warm-up's end and its control
    # record holds the library's 1e9; metrics.json has the epoch counted from the first.
    out = tmp_path / "model"
    run("train", series_file, "--series", "--warm-up", 3, "--epochs", 8, "--ensemble", 2, "--seed", 4,
        "--progress", "none", "-o", out)
    members = json.loads((out / "metrics.json").read_text())["members"]
    shown = [line for line in run("info", out).stdout.splitlines() if line.startswith("Best ")]
    assert shown == [f"Best epoch:     {m['best-epoch']} of {m['epochs-trained']} trained, lowest validation cost "
                     f"{m['best-cost']:.10g} (metrics.json)" for m in members]
    assert all(3 < m["best-epoch"] <= 8 for m in members)
    # The plan of the forecast, as the summary words it, over the horizon it was judged on.
    plan = json.loads((out / "manifest.json").read_text())["forecast"]
    made_of = json.loads((out / "metrics.json").read_text())["forecast"]["made-of"]
    forecast = [line for line in run("info", out).stdout.splitlines() if line.startswith("Forecast:")]
    assert len(forecast) == 1 and f", judged over {plan['horizon']} steps" in forecast[0]
    assert forecast[0].startswith("Forecast:       " + made_of) or "stretches over" in forecast[0]
