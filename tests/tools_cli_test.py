"""The rnnkit program end to end: outputs of train, agreement of its commands with the
library, and one clear message and no output for every failure.

Needs RNNKIT_CLI (the program) and, for the cross-checks, the rnnkit Python package with
RNNKIT_LIBRARY; CTest sets all three.
"""
import csv
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import rnnkit

CLI = os.environ.get("RNNKIT_CLI", "rnnkit")
EPOCHS = 5


def run(*arguments, check=True):
    result = subprocess.run([CLI, *map(str, arguments)], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if check and result.returncode != 0:
        raise AssertionError(f"rnnkit {' '.join(map(str, arguments))} failed:\n{result.stderr}")
    return result


def rows_of(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


@pytest.fixture(scope="module")
def series_file(tmp_path_factory):
    """400 months of a noisy seasonal series with a header and a date column."""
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
def trained(series_file, tmp_path_factory):
    """One short series-mode run with a cross-validation tail: 363 rows, 50 held out."""
    out = tmp_path_factory.mktemp("trained")
    result = run("train", series_file, "--series", "--column", "value", "--cv-rows", 50, "--epochs", EPOCHS,
                 "--seed", 5, "--progress", "none", "-o", out)
    return out, result


def test_train_writes_every_output_and_a_summary(trained, series_file):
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
    # Row r forecasts the two values after its window; the naive forecast is the window's newest value.
    assert float(forecast[1]["actual1"]) == float(forecast[0]["actual2"])
    assert float(forecast[1]["naive1"]) == float(forecast[0]["actual1"]) == float(forecast[1]["naive2"])

    assert f"Epochs trained: {EPOCHS} of {EPOCHS}" in result.stdout
    assert "Best cost:" in result.stdout and "(cross-validation) at epoch" in result.stdout
    assert "Forecast error on the cross-validation part" in result.stdout
    assert "output 1: network" in result.stdout and "(50 rows)" in result.stdout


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


def test_progress_display_does_not_change_training(series_file, trained, tmp_path):
    quiet, _ = trained
    shown = tmp_path / "shown"
    result = subprocess.run([CLI, "train", series_file, "--series", "--column", "value", "--cv-rows", "50", "--epochs",
                             str(EPOCHS), "--seed", "5", "--progress", "bar", "-o", shown], capture_output=True)
    assert result.returncode == 0
    assert f"]  epoch {EPOCHS}/{EPOCHS}".encode() in result.stderr and b"\r[" in result.stderr
    for name in ["weights.txt", "best-weights.txt", "cost-history.csv", "forecast.csv"]:
        assert (shown / name).read_bytes() == (quiet / name).read_bytes(), name

    lines = run("train", series_file, "--series", "--cv-rows", 50, "--epochs", EPOCHS, "--seed", 5,
                "--progress", "lines", "-o", tmp_path / "lines").stderr
    assert [line.split()[1] for line in lines.splitlines() if line.startswith("epoch")] == [
        f"{e}/{EPOCHS}" for e in range(1, EPOCHS + 1)]


def test_recall_gives_the_forecast_of_train_and_the_librarys_response(series_file, trained, tmp_path):
    out, _ = trained
    recalled = run("recall", out / "best-weights.txt", series_file, "--series").stdout.splitlines()
    assert recalled[0] == "output1,output2"
    forecast = rows_of(out / "forecast.csv")
    assert [line.split(",") for line in recalled[1:]] == [[row["forecast1"], row["forecast2"]] for row in forecast]

    # A plain table of 36 inputs, written to a file, agrees with the library bit for bit.
    generator = np.random.default_rng(3)
    inputs = generator.uniform(0, 100, (7, 36))
    table = tmp_path / "inputs.csv"
    np.savetxt(table, inputs, delimiter=",", fmt="%.17g")
    run("recall", out / "weights.txt", table, "-o", tmp_path / "outputs.csv")
    outputs = np.genfromtxt(tmp_path / "outputs.csv", delimiter=",", skip_header=1)
    with rnnkit.Network(training=False, weights=out / "weights.txt") as net:
        assert np.array_equal(outputs, net.response(inputs))


def test_sensitivity_table_matches_the_library(trained, tmp_path):
    out, _ = trained
    generator = np.random.default_rng(4)
    inputs = generator.uniform(-20, 20, (5, 36))
    table = tmp_path / "inputs.csv"
    np.savetxt(table, inputs, delimiter=",", fmt="%.17g")
    run("sensitivity", out / "weights.txt", table, "--dither", 0.05, "-o", tmp_path / "sensitivity.csv")
    rows = np.genfromtxt(tmp_path / "sensitivity.csv", delimiter=",", skip_header=1)
    assert rows.shape == (36, 3)
    assert list(rows[:, 0]) == list(range(1, 37))
    with rnnkit.Network(training=False, weights=out / "weights.txt") as net:
        assert np.array_equal(rows[:, 1:], net.sensitivity(inputs, dither=0.05))


def test_invert_starts_from_the_chosen_row_in_series_units(series_file, trained):
    out, _ = trained
    # Wanting what the network already gives at row 20 stops at once: the row itself comes back.
    forecast = rows_of(out / "forecast.csv")
    wanted = f"{forecast[19]['forecast1']},{forecast[19]['forecast2']}"
    result = run("invert", out / "best-weights.txt", series_file, "--series", "--row", 20, "--want", wanted)
    header, values = result.stdout.splitlines()
    assert header.split(",") == [f"input{i}" for i in range(1, 37)] + ["output1", "output2"]
    found = np.array(values.split(","), dtype=float)
    series = np.genfromtxt(series_file, delimiter=",", skip_header=1)[:, 1]
    assert found[:36] == pytest.approx(series[19:55], abs=1e-6)
    assert "the input found gives" in result.stderr


def test_info_describes_a_best_weights_file(trained):
    out, _ = trained
    info = run("info", out / "best-weights.txt").stdout
    assert "Version:        243" in info
    assert "Comment:        // Saved During Cross Validation, Epoch " in info
    assert "Records:        39 found; forward 16 of 16, training 23 of 23" in info
    assert "Inputs:         36 channel(s), one pair for all" in info  # series mode shares one scale
    assert "Outputs:        2 channel(s), one pair for all" in info
    assert "Best cost:" in info


def write(path, text):
    path.write_text(text)
    return path


def table_text(rows, columns, bad=None):
    lines = []
    for r in range(rows):
        cells = [f"{(r * columns + c) % 17 * 0.5}" for c in range(columns)]
        if bad and r == bad[0]:
            cells[bad[1]] = bad[2]
        lines.append(",".join(cells))
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("case, message", [
    ("missing input", "File does not exist"),
    ("wrong column count", "expected 38 columns (36 inputs, then 2 desired outputs), found 37"),
    ("non-numeric cell", "data.csv:3:5: 'abc' in column 5 is not a finite number"),
    ("unwritable output folder", "cannot create the output folder"),
    ("too few rows", "training needs at least 50 rows"),
    ("unknown series column", "no column 'nope'"),
    ("recall into missing folder", "cannot write here"),
    ("not a weight file", "not a weight file"),
    ("incomplete weight file", "missing record(s): hidden3Axon"),
    ("invert with three wanted values", "--want"),
])
def test_every_failure_gives_one_message_and_no_output(case, message, tmp_path, trained, series_file):
    weights = trained[0] / "weights.txt"
    good = write(tmp_path / "good.csv", table_text(100, 38))
    out = tmp_path / "out"
    kept = write(tmp_path / "kept.csv", "left alone\n")
    arguments = {
        "missing input": lambda: ["train", tmp_path / "absent.csv", "-o", out],
        "wrong column count": lambda: ["train", write(tmp_path / "data.csv", table_text(100, 37)), "-o", out],
        "non-numeric cell": lambda: ["train", write(tmp_path / "data.csv", table_text(100, 38, (2, 4, "abc"))),
                                     "-o", out],
        "unwritable output folder": lambda: ["train", good, "-o", kept / "sub"],
        "too few rows": lambda: ["train", write(tmp_path / "data.csv", table_text(60, 38)), "--cv-rows", 20,
                                 "-o", out],
        "unknown series column": lambda: ["train", series_file, "--series", "--column", "nope", "-o", out],
        "recall into missing folder": lambda: ["recall", weights, good, "-o", tmp_path / "no" / "outputs.csv"],
        "not a weight file": lambda: ["recall", kept, good, "-o", out / "x.csv"],
        "incomplete weight file": lambda: ["sensitivity", write(tmp_path / "w.txt", weights.read_text().replace(
            "#hidden3Axon TanhAxon", "#hidden3Axon Axon")), good, "-o", kept],
        "invert with three wanted values": lambda: ["invert", weights, good, "--want", "1,2,3"],
    }[case]()
    result = run(*arguments, check=False)
    assert result.returncode != 0
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("rnnkit: error: ") and message in lines[0], result.stderr
    assert not out.exists() or not any(out.iterdir())
    assert kept.read_text() == "left alone\n"
    assert not [p for p in tmp_path.rglob(".*tmp-*")]
