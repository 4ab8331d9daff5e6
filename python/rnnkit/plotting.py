"""Pictures of training runs with matplotlib: cost curves, forecast against the actual
series, and the sensitivity table as a heat map.

As a program it draws the pictures of an output folder of `rnnkit train`:
    python3 -m rnnkit.plotting OUT_DIR [--sensitivity FILE]
"""
import argparse
import csv
import sys
from pathlib import Path

import numpy as np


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


def plot_costs(costs, cross_validation_costs=None, path=None, title="Cost per epoch"):
    """Training (and cross-validation) cost per epoch on a log scale; saved to `path` as
    PNG when given. Answers the figure."""
    plt = _pyplot()
    costs = np.asarray(costs, dtype=float)
    figure, axes = plt.subplots(figsize=(8, 4.5))
    epochs = np.arange(1, len(costs) + 1)
    axes.plot(epochs, costs, label="training")
    if cross_validation_costs is not None and len(cross_validation_costs):
        axes.plot(epochs, np.asarray(cross_validation_costs, dtype=float), label="cross-validation")
    if np.all(costs[np.isfinite(costs)] > 0) and len(costs):
        axes.set_yscale("log")
    axes.set_xlabel("epoch")
    axes.set_ylabel("cost (mean of half the squared error, normalized units)")
    axes.set_title(title)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    return _finish(figure, path)


def plot_forecast(actual, forecast, split=None, naive=None, path=None, output_name="next value", tail=None):
    """The forecast against the actual values, for one output. `split` is the first row of
    the cross-validation part (shaded); `tail` rows of it are drawn again enlarged below."""
    plt = _pyplot()
    actual = np.asarray(actual, dtype=float)
    forecast = np.asarray(forecast, dtype=float)
    rows = np.arange(1, len(actual) + 1)
    panels = 2 if split is not None else 1
    figure, axes = plt.subplots(panels, 1, figsize=(10, 4 * panels), squeeze=False)
    axes = axes[:, 0]
    spans = [(0, len(actual))]
    if split is not None:
        spans.append((split if tail is None else max(split, len(actual) - tail), len(actual)))
    for panel, (begin, end) in zip(axes, spans):
        panel.plot(rows[begin:end], actual[begin:end], color="black", linewidth=0.8, label="actual")
        panel.plot(rows[begin:end], forecast[begin:end], color="tab:red", linewidth=0.8, label="network forecast")
        if naive is not None and begin > 0:
            panel.plot(rows[begin:end], np.asarray(naive, dtype=float)[begin:end], color="tab:gray",
                       linewidth=0.6, linestyle="--", label="last value")
        if split is not None:
            panel.axvspan(split + 0.5, len(actual) + 0.5, color="tab:blue", alpha=0.08, label="cross-validation")
        panel.set_xlim(begin + 0.5, end + 0.5)
        panel.set_xlabel("row")
        panel.grid(True, alpha=0.3)
        panel.legend(loc="upper left", fontsize="small")
    axes[0].set_title(f"Forecast of the {output_name} against the actual series")
    if panels == 2:
        axes[1].set_title("Cross-validation part")
    figure.tight_layout()
    return _finish(figure, path)


def plot_sensitivity(table, path=None, input_labels=None):
    """The 36 x 2 sensitivity table as a heat map: one row per output, one column per input."""
    plt = _pyplot()
    table = np.asarray(table, dtype=float)
    if table.ndim != 2 or table.shape[1] != 2:
        raise ValueError(f"sensitivity table must have shape (inputs, 2), got {table.shape}")
    figure, axes = plt.subplots(figsize=(11, 3.2))
    image = axes.imshow(table.T, aspect="auto", cmap="viridis", interpolation="nearest")
    axes.set_yticks([0, 1], ["output 1", "output 2"])
    ticks = np.arange(0, table.shape[0], 5 if table.shape[0] > 12 else 1)
    axes.set_xticks(ticks, [str(t + 1) if input_labels is None else input_labels[t] for t in ticks])
    axes.set_xlabel("input")
    axes.set_title("Sensitivity: sum of |output change| per input")
    figure.colorbar(image, ax=axes, fraction=0.03, pad=0.02)
    figure.tight_layout()
    return _finish(figure, path)


def _read_rows(path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))


def plot_output_folder(folder, sensitivity=None):
    """Draws costs.png, forecast.png and (with a sensitivity CSV) sensitivity.png from the
    files `rnnkit train` and `rnnkit sensitivity` write; answers the paths written."""
    folder = Path(folder)
    written = []
    history = _read_rows(folder / "cost-history.csv")
    costs = [float(row["training_cost"]) for row in history]
    cv_costs = [float(row["cross_validation_cost"]) for row in history if row.get("cross_validation_cost")]
    plot_costs(costs, cv_costs or None, folder / "costs.png")
    written.append(folder / "costs.png")

    forecast = _read_rows(folder / "forecast.csv")
    used = [row for row in forecast if row["part"] != "unused"]
    split = next((k for k, row in enumerate(used) if row["part"] == "cross-validation"), None)
    naive = [float(row["naive1"]) if row["naive1"] else np.nan for row in used]
    plot_forecast([float(row["actual1"]) for row in used], [float(row["forecast1"]) for row in used],
                  split=split, naive=naive, path=folder / "forecast.png", tail=240)
    written.append(folder / "forecast.png")

    if sensitivity is not None:
        table = [[float(row["output1"]), float(row["output2"])] for row in _read_rows(sensitivity)]
        plot_sensitivity(table, folder / "sensitivity.png")
        written.append(folder / "sensitivity.png")
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m rnnkit.plotting",
                                     description="Draw PNG pictures from an output folder of `rnnkit train`.")
    parser.add_argument("folder", help="folder holding cost-history.csv and forecast.csv")
    parser.add_argument("--sensitivity", help="CSV written by `rnnkit sensitivity` (input,output1,output2)")
    arguments = parser.parse_args(argv)
    try:
        for path in plot_output_folder(arguments.folder, arguments.sensitivity):
            print(f"wrote {path}")
    except (OSError, KeyError, ValueError) as error:
        print(f"rnnkit.plotting: error: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
