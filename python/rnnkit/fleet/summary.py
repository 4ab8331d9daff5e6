"""The fleet summary in the output folder: fleet-summary.csv (one row per series) and
fleet-summary.png (how each network compares with the best baseline, and training times)."""
import csv
import math
import os
import tempfile
from pathlib import Path

from .task import FIGURE_COLUMNS

SUMMARY_COLUMNS = ["series", "folder", "status", "seconds", "cpu_seconds", *FIGURE_COLUMNS,
                   "first_layer_alive", "recurrent_alive", "message"]


def _cell(value):
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        return "" if math.isnan(value) else format(value, ".6g")
    return "" if value is None else str(value)


def _replace_atomically(path, write):
    """Writes through a temporary file beside path, renamed into place when complete."""
    path = Path(path)
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    os.close(handle)
    try:
        write(temporary)
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def write_summary_csv(path, rows):
    def write(temporary):
        with open(temporary, "w", newline="", encoding="utf-8") as handle:
            writer = csv.writer(handle, lineterminator="\n")
            writer.writerow(SUMMARY_COLUMNS)
            for row in rows:
                writer.writerow([_cell(row.get(column)) for column in SUMMARY_COLUMNS])
    _replace_atomically(path, write)


def read_summary_csv(path):
    """The rows of an earlier summary by folder ({} when there is none)."""
    try:
        with open(path, newline="", encoding="utf-8") as handle:
            return {row["folder"]: row for row in csv.DictReader(handle) if row.get("folder")}
    except (OSError, KeyError, csv.Error):
        return {}


def _ratio(row, output):
    network = row.get(f"network_rmse{output}", math.nan)
    baselines = [row.get(f"{name}_rmse{output}", math.nan) for name in ("naive", "seasonal", "ar")]
    finite = [b for b in baselines if isinstance(b, float) and math.isfinite(b) and b > 0]
    if not finite or not isinstance(network, float) or not math.isfinite(network):
        return math.nan
    return network / min(finite)


def draw_summary(path, rows):
    """Left: each series' network test RMSE over the best baseline's (below 1: the network
    wins), for both outputs, a histogram beyond 40 series; dead recurrent loops and failed
    series are counted in the title. Right: training time per series."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    trained = [r for r in rows if r.get("status") in ("trained", "kept")]
    failed = [r for r in rows if r.get("status") == "failed"]
    dead = [r for r in trained if r.get("recurrent_alive") is False or r.get("first_layer_alive") is False]
    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 5), layout="constrained")
    figure.suptitle(f"{len(rows)} series: {len(trained)} trained, {len(failed)} failed, "
                    f"{len(dead)} with a dead first layer or recurrent loop")
    ratios = [[_ratio(r, output) for r in trained] for output in (1, 2)]
    times = [r.get("seconds", math.nan) for r in trained]
    times = [t if isinstance(t, float) else math.nan for t in times]
    if len(trained) <= 40:
        names = [r["series"] for r in trained]
        positions = range(len(trained))
        for offset, (output, values) in zip((-0.2, 0.2), enumerate(ratios, 1)):
            left.bar([p + offset for p in positions], values, width=0.4, label=f"output {output}")
        left.set_xticks(list(positions), names, rotation=60, ha="right", fontsize=8)
        right.bar(list(positions), times, color="tab:gray")
        right.set_xticks(list(positions), names, rotation=60, ha="right", fontsize=8)
        right.set_ylabel("training time (s)")
    else:
        for output, values in enumerate(ratios, 1):
            left.hist([v for v in values if math.isfinite(v)], bins=40, alpha=0.6, label=f"output {output}")
        left.set_xlabel("network RMSE / best baseline RMSE")
        left.set_ylabel("series")
        right.hist([t for t in times if math.isfinite(t)], bins=40, color="tab:gray")
        right.set_xlabel("training time (s)")
        right.set_ylabel("series")
    left.axvline(1.0, color="black", linewidth=0.8) if len(trained) > 40 else left.axhline(1.0, color="black", linewidth=0.8)
    left.set_title("test RMSE of the network over the best baseline (naive, seasonal, AR)")
    left.legend()
    right.set_title("training time per series")
    if failed:
        names = ", ".join(r["series"] for r in failed[:10]) + (", ..." if len(failed) > 10 else "")
        figure.text(0.01, 0.005, f"failed: {names} (messages in {Path(path).with_suffix('.csv').name})", fontsize=8)
    _replace_atomically(path, lambda temporary: figure.savefig(temporary, format="png", dpi=100))
    plt.close(figure)
