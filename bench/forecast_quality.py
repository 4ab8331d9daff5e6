#!/usr/bin/env python3
"""Forecast quality with default settings, against the baselines (run by hand; not a test).

For each series: `rnnkit train SERIES --series --column C --seed 1 -o DIR` (nothing else),
then the test-part figures from DIR/metrics.json, and `rnnkit forecast` past the end.
When the program does not offer the forecasting workflow yet, the Python package's
train_model/forecast run instead: both call the same core and give the same folder.

The bar: the network's test RMSE at or below the linear AR(36)'s for both outputs on the
sunspots and the seasonal series, within 5% of the naive forecast's on the random walk;
hidden1Synapse and recurrentSynapse alive in every member; finite forecasts past the end.

usage: bench/forecast_quality.py [--build BUILD] [--work DIR] [--horizon H] [SERIES:COLUMN:KIND ...]
       KIND is ar (must match the autoregression) or naive (must stay within 5% of naive).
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default=None, help="keep the model folders here (default: a temporary folder)")
    parser.add_argument("--horizon", type=int, default=24)
    parser.add_argument("series", nargs="*", default=DEFAULT_SERIES)
    args = parser.parse_args()

    program = os.path.join(args.build, "tools", "rnnkit")
    use_program = program_has_workflow(program)
    if not use_program:
        os.environ.setdefault("RNNKIT_LIBRARY", os.path.join(args.build, "src", "librnnkit.so.1"))
        os.environ.setdefault("RNNKIT_FORECAST_LIBRARY",
                              os.path.join(args.build, "tools", "forecast", "librnnkit_forecast.so.1"))
        sys.path.insert(0, os.path.join(ROOT, "python"))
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
