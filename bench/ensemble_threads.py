#!/usr/bin/env python3
"""Wall time of one ensemble trained by the forecasting workflow with its members on one
thread and on one thread per core, and the speed-up; the two model folders are checked
identical (the members share nothing). A benchmark, not a test: run it on an idle machine.

    PYTHONPATH=python RNNKIT_LIBRARY=build/src/librnnkit.so.1 \
      RNNKIT_FORECAST_LIBRARY=build/tools/forecast/librnnkit_forecast.so.1 \
      /usr/bin/python3 bench/ensemble_threads.py [--ensemble 2] [--epochs 300] [--repetitions 3]
"""
import argparse
import filecmp
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import rnnkit

ROOT = Path(__file__).resolve().parents[1]


def same_folders(a, b):
    comparison = filecmp.dircmp(a, b)
    if comparison.left_only or comparison.right_only or comparison.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, comparison.common_files, shallow=False)
    return not mismatch and not errors and all(same_folders(a / d, b / d) for d in comparison.common_dirs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", default=str(ROOT / "data" / "sunspots-monthly.csv"))
    parser.add_argument("--column", default="sunspots")
    parser.add_argument("--ensemble", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--epochs", type=int, default=300)
    parser.add_argument("--repetitions", type=int, default=3)
    arguments = parser.parse_args()

    threads = [1, arguments.ensemble]
    times = {count: [] for count in threads}
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        for repetition in range(arguments.repetitions):
            for count in threads:  # interleaved, so a change of load hits both alike
                start = time.perf_counter()
                rnnkit.train_model(arguments.series, work / f"threads-{count}", column=arguments.column, seed=1,
                                   ensemble=arguments.ensemble, epochs=arguments.epochs, warm_up=0, threads=count)
                times[count].append(time.perf_counter() - start)
        identical = same_folders(work / "threads-1", work / f"threads-{arguments.ensemble}")

    print(f"ensemble of {arguments.ensemble}, {arguments.epochs} epochs, {arguments.repetitions} repetitions")
    for count in threads:
        print(f"  {count} thread(s): median {statistics.median(times[count]):.2f} s wall "
              f"(repetitions {', '.join(f'{t:.2f}' for t in times[count])})")
    print(f"  speed-up {statistics.median(times[1]) / statistics.median(times[arguments.ensemble]):.2f}; "
          f"model folders {'identical' if identical else 'DIFFERENT'}")
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
