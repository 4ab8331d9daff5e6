"""The fleet summary in the output folder: fleet-summary.csv (one row per series, with a
verdict: whether the network or a baseline forecast the test part best) and fleet-summary.png
(how each network compares with the best baseline, and training times)."""
import csv
import math
import os
import tempfile
from pathlib import Path

from ..plotting import _umask
from .task import BASELINES, FIGURE_COLUMNS, OUTPUTS

VERDICT_COLUMNS = [*(f"best{output}" for output in range(1, OUTPUTS + 1)), "verdict"]
SUMMARY_COLUMNS = ["series", "folder", "status", "seconds", "cpu_seconds", *FIGURE_COLUMNS,
                   "first_layer_alive", "recurrent_alive", *VERDICT_COLUMNS, "message"]


def _cell(value):
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, float):
        return "" if math.isnan(value) else format(value, ".6g")
    return "" if value is None else str(value)


def _replace_atomically(path, write):
    """Writes through a temporary file beside path, renamed into place when complete, with
    the mode of the file it replaces or, for a new one, the mode the umask gives (mkstemp's
    own 0600 would hide the summary from everyone else)."""
    path = Path(path)
    try:
        mode = path.stat().st_mode & 0o7777
    except FileNotFoundError:
        mode = 0o666 & ~_umask()
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    os.close(handle)
    try:
        write(temporary)
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def verdict_of(row):
    """{best1, best2, verdict}: per output the forecaster with the lowest test RMSE (network,
    naive, seasonal-naive, linear-ar), and in words where a baseline beat the network."""
    verdict = {column: "" for column in VERDICT_COLUMNS}
    losses = []
    for output in range(1, OUTPUTS + 1):
        figures = {name: row.get(f"{column}_rmse{output}", math.nan) for column, name in BASELINES}
        figures = {name: value for name, value in figures.items() if isinstance(value, float) and math.isfinite(value)}
        if "network" not in figures:
            continue
        best = min(figures, key=lambda name: (figures[name], name != "network"))
        verdict[f"best{output}"] = best
        if best != "network":
            losses.append(f"output {output}: {best} beats the network (test RMSE {figures[best]:.4g} against "
                          f"{figures['network']:.4g})")
    if any(verdict[f"best{output}"] for output in range(1, OUTPUTS + 1)):
        verdict["verdict"] = "; ".join(losses) if losses else "the network is best on the test part"
    return verdict


def beaten(rows):
    """The rows whose network a baseline beat on the test part, with the baselines that did."""
    found = []
    for row in rows:
        verdict = verdict_of(row)
        better = sorted({verdict[f"best{output}"] for output in range(1, OUTPUTS + 1)} - {"", "network"})
        if better:
            found.append((row, better))
    return found


def write_summary_csv(path, rows):
    def write(temporary):
        with open(temporary, "w", newline="", encoding="utf-8") as handle:
            writer = csv.writer(handle, lineterminator="\n")
            writer.writerow(SUMMARY_COLUMNS)
            for row in rows:
                row = {**row, **verdict_of(row)}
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


def summary_figure(rows, csv_name="fleet-summary.csv"):
    """Left: each series' network test RMSE over the best baseline's (below 1: the network
    wins), for both outputs, a histogram beyond 40 series. Right: training time per series;
    a series kept from an earlier run shows that run's time, or "kept" when it is unknown.
    The title counts trained, kept, failed and beaten series and dead layers apart."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    modelled = [r for r in rows if r.get("status") in ("trained", "kept")]
    kept = [r for r in modelled if r.get("status") == "kept"]
    failed = [r for r in rows if r.get("status") == "failed"]
    dead = [r for r in modelled if r.get("recurrent_alive") is False or r.get("first_layer_alive") is False]
    lost = beaten(modelled)
    figure, (left, right) = plt.subplots(1, 2, figsize=(12, 5), layout="constrained")
    figure.suptitle(f"{len(rows)} series: {len(modelled) - len(kept)} trained, {len(kept)} kept from an earlier run, "
                    f"{len(failed)} failed; a baseline beats the network on {len(lost)}, "
                    f"{len(dead)} with a dead first layer or recurrent loop")
    ratios = [[_ratio(r, output) for r in modelled] for output in (1, 2)]
    times = [r.get("seconds", math.nan) for r in modelled]
    times = [t if isinstance(t, float) else math.nan for t in times]
    is_kept = [r.get("status") == "kept" for r in modelled]
    if len(modelled) <= 40:
        names = [r["series"] for r in modelled]
        positions = list(range(len(modelled)))
        for offset, (output, values) in zip((-0.2, 0.2), enumerate(ratios, 1)):
            left.bar([p + offset for p in positions], values, width=0.4, label=f"output {output}")
        left.set_xticks(positions, names, rotation=60, ha="right", fontsize=8)
        for group, colour, hatch, label in ((False, "tab:gray", None, "trained now"),
                                            (True, "silver", "//", "kept (its earlier run's time)")):
            chosen = [p for p in positions if is_kept[p] == group]
            if chosen:
                right.bar(chosen, [times[p] for p in chosen], color=colour, hatch=hatch, label=label)
        for p in positions:
            if is_kept[p] and not math.isfinite(times[p]):
                right.text(p, 0.02, "kept", rotation=90, ha="center", va="bottom", fontsize=8,
                           transform=right.get_xaxis_transform())
        right.set_xticks(positions, names, rotation=60, ha="right", fontsize=8)
        right.set_ylabel("training time (s)")
        left.axhline(1.0, color="black", linewidth=0.8)
    else:
        for output, values in enumerate(ratios, 1):
            left.hist([v for v in values if math.isfinite(v)], bins=40, alpha=0.6, label=f"output {output}")
        left.set_xlabel("network RMSE / best baseline RMSE")
        left.set_ylabel("series")
        groups = [([t for t, k in zip(times, is_kept) if k == group and math.isfinite(t)], label)
                  for group, label in ((False, "trained now"), (True, "kept (earlier run)"))]
        right.hist([g for g, _ in groups], bins=40, stacked=True, color=["tab:gray", "silver"],
                   label=[label for _, label in groups])
        right.set_xlabel("training time (s)")
        right.set_ylabel("series")
        left.axvline(1.0, color="black", linewidth=0.8)
    left.set_title("test RMSE of the network over the best baseline (naive, seasonal, AR); above 1: a baseline wins",
                   fontsize=9)
    left.legend()
    right.set_title("training time per series")
    if modelled:
        right.legend(fontsize=8)
    notes = []
    if lost:
        notes.append("beaten: " + ", ".join(f"{r['series']} ({'/'.join(better)})" for r, better in lost[:8]) +
                     (", ..." if len(lost) > 8 else ""))
    if failed:
        notes.append("failed: " + ", ".join(r["series"] for r in failed[:10]) + (", ..." if len(failed) > 10 else ""))
    if notes:
        figure.supxlabel("; ".join(notes) + f" (details in {csv_name})", x=0.01, ha="left", fontsize=8)
    return figure


def draw_summary(path, rows):
    """Draws summary_figure(rows) into path."""
    import matplotlib.pyplot as plt

    figure = summary_figure(rows, Path(path).with_suffix(".csv").name)
    try:
        _replace_atomically(path, lambda temporary: figure.savefig(temporary, format="png", dpi=100))
    finally:
        plt.close(figure)
