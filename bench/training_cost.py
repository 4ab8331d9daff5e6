#!/usr/bin/env python3
"""What training costs on the panel (bench/panel/panel.csv), the earlier defaults beside
today's: CPU seconds per series and per 1,000 values, the test RMSE of the model's forecast
and of the network alone, and the series a fleet trains per CPU-hour at each length.
A benchmark, not a test: the CPU figures depend on the machine and on what else runs on it.

    /usr/bin/python3 bench/training_cost.py --build build [--work DIR] [--series NAME ...]
        [--output FILE]

Every series trains twice with seed 1: with every default, and with the earlier defaults
(five networks, every window in every epoch, no early stopping: --ensemble 5 --batch-windows 0
--patience 0). Models and figures are kept in --work; a series already there is not trained
again.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quality_panel import load_panel, train_network  # noqa: E402

RUNS = {"earlier": ["--ensemble", "5", "--batch-windows", "0", "--patience", "0"], "today": []}


def measure(program, entry, work, run):
    """{cpu, values, rmse (model 1, 2), network (1, 2), epochs} of one training, cached in work."""
    model = os.path.join(work, run, entry.name)
    figures = model + ".json"
    if os.path.exists(figures):
        with open(figures) as f:
            return json.load(f)
    os.makedirs(os.path.dirname(model), exist_ok=True)
    cpu = train_network(program, entry, model, RUNS[run])
    with open(os.path.join(model, "metrics.json")) as f:
        metrics = json.load(f)
    with open(os.path.join(model, "manifest.json")) as f:
        values = json.load(f)["values"]
    result = {"cpu": cpu, "values": values,
              "rmse": [o["default"]["rmse"] for o in metrics["test"]],
              # none for a series too short for the network (the classical forecasters alone)
              "network": [(o.get("network") or {}).get("rmse") for o in metrics["test"]],
              "epochs": sum(m["epochs-trained"] for m in metrics["members"])}
    with open(figures, "w") as f:
        json.dump(result, f)
    return result


def geomean(ratios):
    return math.exp(sum(math.log(r) for r in ratios) / len(ratios)) if ratios else math.nan


def main():
    options = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    options.add_argument("--build", default="build")
    options.add_argument("--work", default="bench-output/training-cost")
    options.add_argument("--series", action="append", help="only this series of the panel (repeatable)")
    options.add_argument("--output", help="also write the markdown table here")
    arguments = options.parse_args()
    program = os.path.join(arguments.build, "tools", "rnnkit")
    entries = [e for e in load_panel(names=arguments.series)]
    lines = ["| series | values | CPU s, earlier | CPU s, today | epochs, earlier / today | model RMSE 1 / 2, today / earlier "
             "| network RMSE 1 / 2, today / earlier |", "|---|---|---|---|---|---|---|"]
    totals = {run: [0.0, 0] for run in RUNS}
    model_ratios, network_ratios, trained = [], [], []
    for entry in entries:
        try:
            runs = {run: measure(program, entry, arguments.work, run) for run in RUNS}
        except subprocess.CalledProcessError as error:  # a series the program refuses (too short) is reported
            short = re.search(r"the series has \d+ values, too few to train", error.stderr or "")
            reason = short[0] if short else (error.stderr or "failed").strip()[-90:]
            lines.append(f"| {entry.name} | refused: {reason} | | | | | |")
            continue
        earlier, today = runs["earlier"], runs["today"]
        trained.append(today)
        for run, figures in runs.items():
            totals[run][0] += figures["cpu"]
            totals[run][1] += figures["values"]
        model = [t / e for t, e in zip(today["rmse"], earlier["rmse"])]
        network = [t / e for t, e in zip(today["network"], earlier["network"]) if t is not None and e is not None]
        model_ratios += model
        network_ratios += network
        lines.append(f"| {entry.name} | {today['values']} | {earlier['cpu']:.1f} | {today['cpu']:.1f} | "
                     f"{earlier['epochs']} / {today['epochs']} | {model[0]:.3f} / {model[1]:.3f} | "
                     + (f"{network[0]:.3f} / {network[1]:.3f} |" if len(network) == 2 else "no network |"))
        print(lines[-1], flush=True)
    lines.append("")
    for run, (cpu, values) in totals.items():
        if values:
            lines.append(f"{run}: {cpu:.0f} CPU seconds in all, {1000 * cpu / values:.2f} per 1,000 values.")
    lines.append(f"Test RMSE today / earlier, geometric mean over the series and both outputs: the model's forecast "
                 f"{geomean(model_ratios):.3f}, the network alone {geomean(network_ratios):.3f}.")
    for length in (200, 1000, 3000):
        near = [r for r in trained if 0.5 * length <= r["values"] <= 1.5 * length]
        if near:
            cpu = sum(r["cpu"] for r in near) / len(near)
            lines.append(f"Series of about {length} values: {cpu:.1f} CPU seconds each today, so a fleet trains "
                         f"about {3600 / cpu:.0f} of them per CPU-hour.")
    text = "\n".join(lines)
    print(text)
    if arguments.output:
        with open(arguments.output, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
