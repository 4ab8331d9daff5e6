#!/usr/bin/env python3
"""Throughput of the fleet (series trained per minute) on local clusters of 1 and 2 worker
processes, and the time and peak memory of one series trained alone by `rnnkit train`.
A benchmark, not a test: figures depend on the machine and on what else runs on it.

    PYTHONPATH=python RNNKIT_LIBRARY=build/src/librnnkit.so.1 \
      /usr/bin/python3 bench/fleet_throughput.py [--series 8] [--length 600] [--epochs 200] \
      [--ensemble 1] [--workers 1,2] [--program build/tools/rnnkit]
"""
import argparse
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from rnnkit.fleet import open_cluster, train_fleet


def write_series(path, count, length, seed):
    """count seasonal series with trend and noise (seeded), monthly dates, one per column."""
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    columns = [10 * np.sin(2 * np.pi * t / 12 + rng.uniform(0, 6)) + rng.normal(0, 2, length).cumsum() * 0.3
               + rng.normal(0, 1, length) for _ in range(count)]
    with open(path, "w") as handle:
        handle.write(",".join(["date"] + [f"s{k}" for k in range(count)]) + "\n")
        for row in range(length):
            cells = [f"{1900 + row // 12}-{row % 12 + 1:02d}"] + [f"{c[row]:.4f}" for c in columns]
            handle.write(",".join(cells) + "\n")


def one_series_alone(program, data, epochs, ensemble, folder):
    """Seconds and peak resident memory (MiB) of `rnnkit train` on one column, from GNU time."""
    done = subprocess.run(["/usr/bin/time", "-v", program, "train", str(data), "--series", "--column", "s0",
                           "--epochs", str(epochs), "--ensemble", str(ensemble), "--seed", "1", "--threads", "1", "--progress", "none",
                           "-o", str(folder)], capture_output=True, text=True, timeout=3600)
    if done.returncode != 0:
        raise SystemExit(done.stderr)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", done.stderr).group(1)
    seconds = sum(float(part) * 60 ** k for k, part in enumerate(reversed(wall.split(":"))))
    memory = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1)) / 1024
    return seconds, memory


def main():
    options = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    options.add_argument("--series", type=int, default=8)
    options.add_argument("--length", type=int, default=600)
    options.add_argument("--epochs", type=int, default=200)
    options.add_argument("--ensemble", type=int, default=1)
    options.add_argument("--workers", default="1,2")
    options.add_argument("--program", help="the rnnkit program, for the time and memory of one series alone")
    arguments = options.parse_args()

    with tempfile.TemporaryDirectory(prefix="fleet-bench-") as scratch:
        data = Path(scratch) / "series.csv"
        write_series(data, arguments.series, arguments.length, seed=1)
        print(f"{arguments.series} series of {arguments.length} values, {arguments.epochs} epochs, "
              f"ensemble {arguments.ensemble}")
        for workers in (int(w) for w in arguments.workers.split(",")):
            with open_cluster(workers=workers) as client:
                # Cluster start-up is left out: it is paid once per run, not per series.
                started = time.perf_counter()
                rows = train_fleet(client, {"format": "wide", "data": str(data)}, Path(scratch) / f"w{workers}",
                                   {"epochs": arguments.epochs, "ensemble": arguments.ensemble, "seed": 1}, progress="none")
                seconds = time.perf_counter() - started
            trained = sum(row["status"] == "trained" for row in rows)
            done = [row for row in rows if row["status"] == "trained"]
            mean_task = np.mean([row["seconds"] for row in done])
            mean_cpu = np.mean([row["cpu_seconds"] for row in done])
            # Processor time shows how busy the machine was: a task's wall time well above it
            # means other work shared the cores.
            print(f"{workers} worker(s): {trained} series in {seconds:.1f} s = {trained / seconds * 60:.1f} series "
                  f"per minute (a task: {mean_task:.2f} s, of which {mean_cpu:.2f} s on a processor)")
        if arguments.program:
            seconds, memory = one_series_alone(arguments.program, data, arguments.epochs, arguments.ensemble,
                                               Path(scratch) / "alone")
            print(f"one series alone (rnnkit train): {seconds:.2f} s, peak memory {memory:.0f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
