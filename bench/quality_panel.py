"""The panel yardstick of bench/forecast_quality.py: the network against R's forecast package
and the simple baselines on every series of bench/panel/panel.csv, with one protocol.

For each series the network trains with every default (seed 1); its test part gives the
origins. Every peer is fitted once on the values before the first test target, its parameters
kept, and forecasts 1 and 2 steps from every test origin (and 1, 3, 6, 12 steps from at least
30 origins spread over the test part). An origin is the number of values known: from origin o
step s forecasts value o+s-1 (0-based).
"""
import csv
import hashlib
import json
import math
import os
import resource
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PANEL = os.path.join(HERE, "panel", "panel.csv")
PEERS_R = os.path.join(HERE, "peers.R")
MULTI_STEPS = (1, 3, 6, 12)
MULTI_ORIGINS = 30
R_PEERS = ("arima", "ets", "theta")
PEERS = R_PEERS + ("naive", "snaive", "ar")
PEER_TITLES = {"network": "model", "arima": "auto.arima", "ets": "ets", "theta": "thetaf", "naive": "naive", "snaive": "seasonal naive",
               "ar": "AR(36)"}


@dataclass
class Entry:
    name: str
    path: str
    column: str
    periods: list  # empty: the season the network detected


@dataclass
class Result:
    entry: Entry
    length: int = 0
    periods: list = field(default_factory=list)
    network: tuple = ()              # RMSE of outputs 1 and 2: the model's forecast
    network_alone: tuple = ()        # the same of the network alone (forecast.csv's network1, network2)
    peers: dict = field(default_factory=dict)    # peer -> (RMSE 1, RMSE 2)
    multi: dict = field(default_factory=dict)    # peer or "network" -> {step: RMSE}
    seconds: dict = field(default_factory=dict)  # "network", peer -> CPU seconds
    coverage: dict = field(default_factory=dict)
    test_origins: int = 0
    multi_origins: int = 0
    error: str = ""


def load_panel(panel=PANEL, names=None):
    folder = os.path.dirname(os.path.abspath(panel))
    with open(panel, newline="") as f:
        entries = [Entry(os.path.splitext(os.path.basename(row["file"]))[0],
                         os.path.normpath(os.path.join(folder, row["file"])), row["column"],
                         [int(p) for p in row["periods"].split()]) for row in csv.DictReader(f)]
    if names:
        unknown = set(names) - {e.name for e in entries}
        if unknown:
            raise SystemExit(f"not in the panel: {', '.join(sorted(unknown))}")
        entries = [e for e in entries if e.name in names]
    return entries


def children_cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_counted(command):
    """Runs a child process; answers the CPU seconds (user + system) it took."""
    before = children_cpu_seconds()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return children_cpu_seconds() - before


def train_network(program, entry, model, extra=()):
    return run_counted([program, "train", entry.path, "--series", "--column", entry.column, "--seed", "1",
                        "--progress", "none", "-o", model, *extra])


def read_model(model):
    with open(os.path.join(model, "forecast.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    with open(os.path.join(model, "metrics.json")) as f:
        return rows, json.load(f)


def split_only(program, entry, work):
    """The test part's rows without training: an earlier run's model in work, or else one member
    trained one epoch (the split does not depend on training; the program stays the one authority
    on it)."""
    for model in (os.path.join(work, "models", entry.name), os.path.join(work, "split", entry.name)):
        if os.path.exists(os.path.join(model, "forecast.csv")):
            return read_model(model)
    train_network(program, entry, model, ["--epochs", "1", "--warm-up", "0", "--ensemble", "1"])
    return read_model(model)


def test_rows(rows):
    return [r for r in rows if r["part"] == "test"]


def origin_of(row):
    # Row R's newest input is value R+35 (0-based), so R+36 values are known.
    return int(row["row"]) + 35


def rmse(errors):
    errors = np.asarray(errors, dtype=float)
    return float(np.sqrt(np.mean(errors * errors))) if errors.size else math.nan


def spread_origins(origins, length, last_step):
    usable = [o for o in origins if o + last_step <= length]
    if len(usable) <= MULTI_ORIGINS:
        return usable
    picks = np.linspace(0, len(usable) - 1, MULTI_ORIGINS).round().astype(int)
    return [usable[k] for k in sorted(set(picks))]


# -- the peers -------------------------------------------------------------------------------

def cache_key(entry, first, count, periods, steps):
    digest = hashlib.sha256()
    for path in (entry.path, PEERS_R):
        with open(path, "rb") as f:
            digest.update(f.read())
    digest.update(repr((entry.column, first, count, periods, steps)).encode())
    return digest.hexdigest()[:20]


def r_peer_forecasts(values, entry, first, count, periods, steps, work):
    """{peer: {(origin, step): forecast}} and {peer: CPU seconds} from bench/peers.R, cached in
    work/peers by the series file's hash and the protocol's numbers."""
    cache = os.path.join(work, "peers", f"{entry.name}-{cache_key(entry, first, count, periods, steps)}")
    out, seconds_file = cache + ".csv", cache + ".seconds.csv"
    if not os.path.exists(seconds_file):
        os.makedirs(os.path.dirname(cache), exist_ok=True)
        with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
            f.write("value\n" + "\n".join(repr(float(v)) for v in values) + "\n")
        try:
            subprocess.run(["Rscript", PEERS_R, f.name, str(first), str(count), ",".join(map(str, periods)),
                            ",".join(map(str, steps)), out], check=True, capture_output=True, text=True)
        finally:
            os.unlink(f.name)
    forecasts = {peer: {} for peer in R_PEERS}
    with open(out, newline="") as f:
        for row in csv.DictReader(f):
            if row["forecast"] not in ("", "NA"):
                forecasts[row["peer"]][(int(row["origin"]), int(row["step"]))] = float(row["forecast"])
    with open(seconds_file, newline="") as f:
        seconds = {row["peer"]: float(row["seconds"]) for row in csv.DictReader(f)}
    return forecasts, seconds


def simple_forecasts(values, origins, steps, period, rows):
    """Naive and seasonal naive from every origin, and the project's AR(36) (steps 1 and 2 only,
    from forecast.csv's ar1, ar2)."""
    naive, seasonal, ar = {}, {}, {}
    for origin in origins:
        for step in steps:
            naive[(origin, step)] = values[origin - 1]
            back = period * math.ceil(step / period)
            if origin + step - 1 - back >= 0:
                seasonal[(origin, step)] = values[origin + step - 1 - back]
    for row in rows:
        for step in (1, 2):
            ar[(origin_of(row), step)] = float(row[f"ar{step}"] or "nan")  # empty: too short to fit it
    return {"naive": naive, "snaive": seasonal, "ar": ar}


def peer_rmse(forecasts, values, origins, step):
    """RMSE over the origins whose target exists; NaN when the peer lacks any of them."""
    errors = []
    for origin in origins:
        target = origin + step - 1
        if target >= len(values):
            continue
        if (origin, step) not in forecasts:
            return math.nan
        errors.append(forecasts[(origin, step)] - values[target])
    return rmse(errors)


# -- one series ------------------------------------------------------------------------------

def model_paths(program, model, entry, origins, steps, work):
    """The model's own forecasts from each origin, as a user gets them: `rnnkit forecast` on the
    series file cut after `origin` values. {(origin, step): (forecast, network, lower80, upper80,
    lower95, upper95)}."""
    with open(entry.path, newline="") as f:
        lines = f.read().splitlines()
    paths = {}
    for origin in origins:
        cut = os.path.join(work, "cut.csv")
        with open(cut, "w") as f:
            f.write("\n".join(lines[:origin + 1]) + "\n")  # the header, then one line per value
        out = os.path.join(work, "ahead.csv")
        subprocess.run([program, "forecast", model, cut, "--horizon", str(max(steps)), "-o", out],
                       check=True, capture_output=True, text=True)
        with open(out, newline="") as f:
            for row in csv.DictReader(f):
                values = [float(row.get(k) or "nan") for k in
                          ("forecast", "network", "lower80", "upper80", "lower95", "upper95")]
                paths[(origin, int(row["step"]))] = tuple(values)
    return paths


def coverage_of(pairs):
    """Shares of (actual, lower80, upper80, lower95, upper95) with the actual inside each band."""
    pairs = [p for p in pairs if all(math.isfinite(x) for x in p)]
    if not pairs:
        return {}
    return {"coverage80": sum(lo <= a <= hi for a, lo, hi, _, _ in pairs) / len(pairs),
            "coverage95": sum(lo <= a <= hi for a, _, _, lo, hi in pairs) / len(pairs)}


def evaluate(program, entry, work, peers_only, read_values):
    result = Result(entry)
    model = os.path.join(work, "models", entry.name)
    try:
        values = read_values(entry)
        result.length = len(values)
        if peers_only:
            rows, metrics = split_only(program, entry, work)
        else:
            result.seconds["network"] = train_network(program, entry, model)
            rows, metrics = read_model(model)
        test = test_rows(rows)
        origins = [origin_of(r) for r in test]
        if not origins:
            raise ValueError("the network's split left no test part")
        for r in test[:3]:
            if abs(float(r["actual1"]) - values[origin_of(r)]) > 1e-9 * max(1.0, abs(values[origin_of(r)])):
                raise ValueError(f"forecast.csv row {r['row']} does not line up with the series")
        result.periods = entry.periods or [int(metrics["season"])]
        steps = sorted(set((1, 2) + MULTI_STEPS))
        multi = spread_origins(origins, len(values), max(MULTI_STEPS))
        result.test_origins, result.multi_origins = len(origins), len(multi)
        forecasts, r_seconds = r_peer_forecasts(values, entry, origins[0], len(origins), result.periods, steps, work)
        result.seconds.update(r_seconds)
        forecasts.update(simple_forecasts(values, origins, steps, result.periods[0], test))
        for peer in PEERS:
            result.peers[peer] = tuple(peer_rmse(forecasts[peer], values, origins, s) for s in (1, 2))
            if peer != "ar":
                result.multi[peer] = {s: peer_rmse(forecasts[peer], values, multi, s) for s in MULTI_STEPS}
        if not peers_only:
            result.network = tuple(rmse([float(r[f"forecast{s}"]) - float(r[f"actual{s}"]) for r in test if r[f"actual{s}"]])
                                   for s in (1, 2))
            if "network1" in test[0]:
                result.network_alone = tuple(
                    rmse([float(r[f"network{s}"] or "nan") - float(r[f"actual{s}"]) for r in test if r[f"actual{s}"]])
                    for s in (1, 2))
            if "lower80_1" in test[0]:
                result.coverage = coverage_of(
                    [tuple(float(r[k]) for k in (f"actual{s}", f"lower80_{s}", f"upper80_{s}", f"lower95_{s}", f"upper95_{s}"))
                     for r in test for s in (1, 2) if r[f"actual{s}"]])
            paths = model_paths(program, model, entry, multi, MULTI_STEPS, work)
            for k, method in ((0, "network"), (1, "network alone")):
                result.multi[method] = {s: rmse([paths[(o, s)][k] - values[o + s - 1] for o in multi if o + s - 1 < len(values)])
                                        for s in MULTI_STEPS}
            ahead = [(values[o + s - 1],) + paths[(o, s)][2:] for o in multi for s in range(1, max(MULTI_STEPS) + 1)
                     if o + s - 1 < len(values) and (o, s) in paths]
            result.coverage.update({k + " ahead": v for k, v in coverage_of(ahead).items()})
    except (subprocess.CalledProcessError, OSError, ValueError, KeyError) as error:
        stderr = getattr(error, "stderr", None)
        result.error = (stderr.strip().splitlines()[-1] if stderr else str(error)).replace("|", "/")
    return result


def run_panel(program, entries, work, peers_only, read_values, log=print):
    results = []
    for entry in entries:
        started = time.time()
        result = evaluate(program, entry, work, peers_only, read_values)
        log(f"{entry.name}: {'FAILED: ' + result.error if result.error else 'done'} ({time.time() - started:.0f} s)")
        results.append(result)
    return results


# -- the report ------------------------------------------------------------------------------

def best_peer(result, output):
    scored = [(rmse_pair[output], peer) for peer, rmse_pair in result.peers.items() if math.isfinite(rmse_pair[output])]
    return min(scored) if scored else (math.nan, "-")


def ratio(result, output):
    best, _ = best_peer(result, output)
    return result.network[output] / best if result.network and best > 0 else math.nan


def number(x, digits=4):
    return "-" if x is None or (isinstance(x, float) and not math.isfinite(x)) else f"{x:.{digits}g}"


def geometric_mean(xs):
    xs = [x for x in xs if math.isfinite(x) and x > 0]
    return math.exp(sum(map(math.log, xs)) / len(xs)) if xs else math.nan


def ratio_table(results):
    lines = ["| series | values | period | test origins | model / best peer, output 1 | output 2 | "
             "network alone / best peer, 1 / 2 | best peer 1 / 2 |",
             "|---|---|---|---|---|---|---|---|"]
    for r in results:
        alone = [r.network_alone[o] / best_peer(r, o)[0] if r.network_alone else math.nan for o in (0, 1)]
        lines.append(f"| {r.entry.name} | {r.length} | {' & '.join(map(str, r.periods))} | {r.test_origins} | "
                     f"{number(ratio(r, 0), 3)} | {number(ratio(r, 1), 3)} | {number(alone[0], 3)} / {number(alone[1], 3)} | "
                     f"{PEER_TITLES.get(best_peer(r, 0)[1], '-')} / {PEER_TITLES.get(best_peer(r, 1)[1], '-')} |")
    return lines


def summary_lines(results):
    lines = []
    for output in (0, 1):
        ratios = [(ratio(r, output), r.entry.name) for r in results if math.isfinite(ratio(r, output))]
        if not ratios:
            continue
        worst = max(ratios)
        lines.append(f"Output {output + 1}: geometric mean of the model's forecast / best peer over {len(ratios)} series "
                     f"**{geometric_mean([x for x, _ in ratios]):.3f}**; worst {worst[1]} ({worst[0]:.3f}); "
                     f"the network best on {sum(1 for x, _ in ratios if x < 1)}.")
    # From origins in the test part, steps 1, 3, 6 and 12: the model against the best of
    # auto.arima, ets and the naive forecasts, geometric mean over steps and series.
    multi = [r.multi["network"][s] / min(r.multi[p][s] for p in ("arima", "ets", "naive", "snaive"))
             for r in results if "network" in r.multi for s in MULTI_STEPS
             if all(math.isfinite(r.multi[p].get(s, math.nan)) for p in ("network", "arima", "ets", "naive", "snaive"))]
    if multi:
        lines.append(f"Steps {', '.join(map(str, MULTI_STEPS))} from origins in the test part: geometric mean of the "
                     f"model / best of auto.arima, ets, naive and seasonal naive **{geometric_mean(multi):.3f}**.")
    for key, title in (("coverage80", "80% intervals on outputs 1 and 2"), ("coverage95", "95% intervals on outputs 1 and 2"),
                       ("coverage80 ahead", "80% intervals of forecasts past the end"),
                       ("coverage95 ahead", "95% intervals of forecasts past the end")):
        shares = [r.coverage[key] for r in results if key in r.coverage]
        if shares:
            lines.append(f"{title}: mean coverage {np.mean(shares):.3f} (from {min(shares):.3f} to {max(shares):.3f}).")
    seconds = [r.seconds["network"] for r in results if "network" in r.seconds]
    if seconds:
        lines.append(f"rnnkit train: {sum(seconds):.0f} CPU seconds in all, {np.mean(seconds):.1f} per series.")
    return lines


def rmse_table(results):
    head = ["network"] + [PEER_TITLES[p] for p in PEERS]
    lines = ["| series | output | " + " | ".join(head) + " |", "|---|---|" + "---|" * len(head)]
    for r in results:
        for output in (0, 1):
            cells = [r.network[output] if r.network else math.nan] + [r.peers[p][output] for p in PEERS]
            best = min((c for c in cells if math.isfinite(c)), default=math.nan)
            shown = [f"**{number(c)}**" if c == best else number(c) for c in cells]
            lines.append(f"| {r.entry.name if output == 0 else ''} | {output + 1} | " + " | ".join(shown) + " |")
    return lines


def multi_step_table(results):
    lines = ["RMSE by step, origins spread over the test part; the network's from metrics.json's backtest "
             "when it has one:", "",
             "| series | origins | method | " + " | ".join(f"step {s}" for s in MULTI_STEPS) + " |",
             "|---|---|---|" + "---|" * len(MULTI_STEPS)]
    for r in results:
        for k, method in enumerate(["network", "network alone"] + [p for p in PEERS if p != "ar"]):
            by_step = r.multi.get(method, {})
            cells = [by_step.get(s) for s in MULTI_STEPS]
            best = [min((x.get(s, math.nan) for x in r.multi.values() if math.isfinite(x.get(s, math.nan))),
                        default=math.nan) for s in MULTI_STEPS]
            shown = [f"**{number(c)}**" if c is not None and c == b else number(c) for c, b in zip(cells, best)]
            lines.append(f"| {r.entry.name if k == 0 else ''} | {r.multi_origins if k == 0 else ''} | "
                         f"{PEER_TITLES.get(method, method)} | " + " | ".join(shown) + " |")
    return lines


def seconds_table(results):
    columns = ["network"] + list(R_PEERS)
    lines = ["| series | " + " | ".join(f"{PEER_TITLES.get(c, 'rnnkit train')} s" for c in columns) +
             " | coverage 80% | coverage 95% | ahead: 80% | 95% |", "|---|" + "---|" * (len(columns) + 4)]
    for r in results:
        cells = [number(r.seconds.get(c), 3) for c in columns]
        cells += [number(r.coverage.get(k), 3) for k in ("coverage80", "coverage95", "coverage80 ahead", "coverage95 ahead")]
        lines.append(f"| {r.entry.name} | " + " | ".join(cells) + " |")
    return lines


def failure_lines(results):
    failed = [r for r in results if r.error]
    if not failed:
        return []
    return ["Series that failed:", ""] + [f"- {r.entry.name} ({r.length} values): {r.error}" for r in failed]


def markdown(results, header):
    done = [r for r in results if not r.error]
    sections = [header, ratio_table(done), summary_lines(done),
                ["RMSE on the test part (series units; bold the best):"], rmse_table(done),
                multi_step_table(done), ["CPU seconds (user + system) and interval coverage:"], seconds_table(done),
                failure_lines(results)]
    return "\n\n".join("\n".join(s) if isinstance(s, list) else s for s in sections if s) + "\n"
