#!/usr/bin/env python3
"""Forecast quality with default settings, against the baselines and R's forecast package (run by
hand; not a test).

--panel: the yardstick. Every series of bench/panel/panel.csv (--series NAME for some), the
network (every default, seed 1) against auto.arima, ets, thetaf (bench/peers.R), the naive and
seasonal naive forecasts and the project's AR(36), on the network's test part; see
bench/quality_panel.py for the protocol. Needs Rscript with the forecast package
(bench/install-peers.sh) and the Debian python3 with numpy. --output FILE writes the markdown
tables; --peers-only computes the peers alone (cached in --work by the series file's hash).

Without --panel, the bar on three series. For each series:
`rnnkit train SERIES --series --column C --seed 1 -o DIR` (nothing else), then the test-part
figures from DIR/metrics.json, and `rnnkit forecast` past the end. When the program does not offer the forecasting workflow yet, the Python package's
train_model/forecast run instead: both call the same core and give the same folder.

The bar: the network's test RMSE at or below the linear AR(36)'s for both outputs on the
sunspots and the seasonal series, within 5% of the naive forecast's on the random walk;
hidden1Synapse and recurrentSynapse alive in every member; finite forecasts past the end.

usage: bench/forecast_quality.py [--build BUILD] [--work DIR] [--horizon H] [SERIES:COLUMN:KIND ...]
       KIND is ar (must match the autoregression) or naive (must stay within 5% of naive).
       bench/forecast_quality.py --panel [--series NAME ...] [--peers-only] [--output FILE] [--work DIR]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_SERIES = [
    f"{ROOT}/data/sunspots-monthly.csv:sunspots:ar",
    f"{ROOT}/data/elnino-nino12-sst.csv:sst:ar",
    f"{ROOT}/data/goog-daily-close.csv:close:naive",
]


def program_has_workflow(program):
    if not os.access(program, os.X_OK):
        return False
    text = subprocess.run([program, "train", "--help"], capture_output=True, text=True).stdout
    return "validation-fraction" in text


def train(program, series, column, output, use_program):
    if use_program:
        subprocess.run([program, "train", series, "--series", "--column", column, "--seed", "1", "-o", output],
                       check=True, stdout=subprocess.DEVNULL)
    else:
        from rnnkit import workflow
        workflow.train_model(series, output, column=column, seed=1)
    with open(os.path.join(output, "metrics.json")) as f:
        return json.load(f)


def forecast_past_end(program, model, series, column, horizon, use_program, work):
    if use_program:
        out = os.path.join(work, "ahead.csv")
        subprocess.run([program, "forecast", model, series, "--series", "--column", column, "--horizon", str(horizon),
                        "-o", out], check=True, stdout=subprocess.DEVNULL)
        with open(out) as f:
            return [float(line.rsplit(",", 1)[1]) for line in f.read().splitlines()[1:]]
    from rnnkit import workflow
    return workflow.forecast(model, series, horizon, column=column).forecast.tolist()


def use_python_package(build):
    """The Python package from this tree, on the libraries of BUILD."""
    os.environ.setdefault("RNNKIT_LIBRARY", os.path.join(build, "src", "librnnkit.so.1"))
    os.environ.setdefault("RNNKIT_FORECAST_LIBRARY", os.path.join(build, "tools", "forecast", "librnnkit_forecast.so.1"))
    sys.path.insert(0, os.path.join(ROOT, "python"))


def panel(args, program):
    import quality_panel
    use_python_package(args.build)
    from rnnkit import workflow

    def read_values(entry):
        return workflow.read_series(entry.path, column=entry.column).values

    entries = quality_panel.load_panel(names=args.names)
    work = args.work or tempfile.mkdtemp(prefix="rnnkit-panel-")
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    results = quality_panel.run_panel(program, entries, work, args.peers_only, read_values,
                                      log=lambda line: print(line, flush=True))
    header = (f"# Forecast quality on the panel\n\n{'Peers only' if args.peers_only else 'rnnkit train, every default, seed 1'}"
              f"; tree at {commit or '?'} (the build in {args.build}); {time.strftime('%Y-%m-%d', time.gmtime())}. "
              "Command: `" + " ".join(["bench/forecast_quality.py"] + sys.argv[1:]) + "`")
    text = quality_panel.markdown(results, header)
    if args.output:
        os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
        with open(args.output, "w") as f:
            f.write(text)
    print(text)
    return 1 if any(r.error for r in results) else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default=None, help="keep the model folders (and the peers' cache) here "
                        "(default: a temporary folder)")
    parser.add_argument("--horizon", type=int, default=24)
    parser.add_argument("--panel", action="store_true", help="the yardstick on bench/panel/ against R's forecast package")
    parser.add_argument("--series", dest="names", action="append", metavar="NAME",
                        help="with --panel: only this series (a file name without .csv); repeatable")
    parser.add_argument("--peers-only", action="store_true", help="with --panel: the peers alone, no training")
    parser.add_argument("--output", help="with --panel: write the markdown tables to this file")
    parser.add_argument("series", nargs="*", default=DEFAULT_SERIES)
    args = parser.parse_args()

    program = os.path.join(args.build, "tools", "rnnkit")
    if args.panel:
        return panel(args, program)
    use_program = program_has_workflow(program)
    if not use_program:
        use_python_package(args.build)
    print(f"# trained with {'the rnnkit program' if use_program else 'the Python package (same core)'}, "
          "default settings, seed 1")
    work = args.work or tempfile.mkdtemp(prefix="rnnkit-quality-")
    rows, verdicts = [], []
    for entry in args.series:
        series, column, kind = entry.rsplit(":", 2)
        name = os.path.splitext(os.path.basename(series))[0]
        model = os.path.join(work, name)
        start = time.time()
        metrics = train(program, series, column, model, use_program)
        seconds = time.time() - start
        ahead = forecast_past_end(program, model, series, column, args.horizon, use_program, work)
        alive = all(m["hidden1Synapse"]["alive"] and m["recurrentSynapse"]["alive"] for m in metrics["members"])
        finite = all(math.isfinite(v) for v in ahead)
        met = alive and finite
        for out in metrics["test"]:
            net, ar, naive = out["network"]["rmse"], out["linear-ar"]["rmse"], out["naive"]["rmse"]
            reference, limit = (ar, 1.0) if kind == "ar" else (naive, 1.05)
            ok = net <= reference * limit
            met = met and ok
            rows.append((name, out["output"], net, ar, naive, out["seasonal-naive"]["rmse"], metrics["season"],
                         net / reference, "AR" if kind == "ar" else "naive×1.05", ok))
        verdicts.append((name, met, alive, finite, seconds))

    print("\n| series | output | network | linear AR(36) | naive | seasonal naive (period) | network / reference | bar |")
    print("|---|---|---|---|---|---|---|---|")
    for name, output, net, ar, naive, seasonal, period, ratio, reference, ok in rows:
        print(f"| {name} | {output} | {net:.4g} | {ar:.4g} | {naive:.4g} | {seasonal:.4g} ({period}) | "
              f"{ratio:.3f} ({reference}) | {'met' if ok else 'NOT met'} |")
    print("\n| series | layers alive | forecast past the end finite | training seconds | bar |")
    print("|---|---|---|---|---|")
    for name, met, alive, finite, seconds in verdicts:
        print(f"| {name} | {'yes' if alive else 'NO'} | {'yes' if finite else 'NO'} | {seconds:.0f} | "
              f"{'met' if met else 'NOT met'} |")
    every = all(v[1] for v in verdicts)
    print(f"\nThe bar is {'met' if every else 'NOT met'} on every series." + (f" Model folders in {work}" if args.work else ""))
    return 0 if every else 1


if __name__ == "__main__":
    sys.exit(main())
