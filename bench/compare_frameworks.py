#!/usr/bin/env python3
"""Time per row of recall: rnnkit against a NumPy loop and a PyTorch float64 loop running the
same recurrent network, measured in one run, and a plot of time per row against rows.

The network: 36 inputs; tanh layers of 72 (fed by the inputs and by itself one step before),
54 (fed by the first layer one step before and directly by the inputs), 36, 36 and 18; 2 tanh
outputs. Weights and biases uniform on +-0.5 in every implementation. Rows are time steps, so
each loop runs one row after another, as the library does.

    /usr/bin/python3 bench/compare_frameworks.py [--library build/src/librnnkit.so] [--out bench-output]

PyTorch comes from Debian (`apt-get install python3-torch`); without it the PyTorch loop is
skipped and said so. Needs NumPy and matplotlib (scripts/install-deps.sh installs them).
Writes OUT/frameworks.csv and OUT/time-per-row.png and prints a table; timings are medians of
--repeats runs, CPU time of this process (wall time beside it), with the spread.
"""
import argparse
import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

SIZES = [("h1", 72), ("h2", 54), ("h3", 36), ("h4", 36), ("h5", 18), ("out", 2)]
INPUTS = 36


def draw_weights(seed):
    """Matrices are (outputs, inputs), as x -> W @ x."""
    rng = np.random.default_rng(seed)
    u = lambda *shape: rng.uniform(-0.5, 0.5, size=shape)
    return {
        "w1x": u(72, INPUTS), "w1h": u(72, 72), "b1": u(72),
        "w2x": u(54, INPUTS), "w2h": u(54, 72), "b2": u(54),
        "w3": u(36, 54), "b3": u(36), "w4": u(36, 36), "b4": u(36),
        "w5": u(18, 36), "b5": u(18), "w6": u(2, 18), "b6": u(2),
    }


def numpy_recall(weights, rows):
    w = weights
    h1 = np.zeros(72)
    out = np.empty((rows.shape[0], 2))
    for r, x in enumerate(rows):
        h1_new = np.tanh(w["w1h"] @ h1 + w["w1x"] @ x + w["b1"])
        h2 = np.tanh(w["w2h"] @ h1 + w["w2x"] @ x + w["b2"])  # h1 of the step before
        h3 = np.tanh(w["w3"] @ h2 + w["b3"])
        h4 = np.tanh(w["w4"] @ h3 + w["b4"])
        h5 = np.tanh(w["w5"] @ h4 + w["b5"])
        out[r] = np.tanh(w["w6"] @ h5 + w["b6"])
        h1 = h1_new
    return out


def torch_recall(torch, weights, rows):
    w = {k: torch.from_numpy(v) for k, v in weights.items()}  # float64
    x_all = torch.from_numpy(rows)
    out = torch.empty((rows.shape[0], 2), dtype=torch.float64)
    with torch.no_grad():
        h1 = torch.zeros(72, dtype=torch.float64)
        for r in range(rows.shape[0]):
            x = x_all[r]
            h1_new = torch.tanh(w["w1h"] @ h1 + w["w1x"] @ x + w["b1"])
            h2 = torch.tanh(w["w2h"] @ h1 + w["w2x"] @ x + w["b2"])
            h3 = torch.tanh(w["w3"] @ h2 + w["b3"])
            h4 = torch.tanh(w["w4"] @ h3 + w["b4"])
            h5 = torch.tanh(w["w5"] @ h4 + w["b5"])
            out[r] = torch.tanh(w["w6"] @ h5 + w["b6"])
            h1 = h1_new
    return out.numpy()


class Rnnkit:
    """The library through its C interface, with weights drawn by its seeded generator."""

    def __init__(self, path):
        lib = ctypes.CDLL(str(path))
        p = ctypes.POINTER(ctypes.c_double)
        lib.createNetwork.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_int]
        lib.destroyNetwork.argtypes = [ctypes.c_void_p]
        lib.seedRandom.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.randomizeWeights.argtypes = [ctypes.c_void_p]
        lib.getResponse.argtypes = [ctypes.c_void_p, ctypes.c_int, p, p]
        self.lib, self.pointer = lib, p

        # Created once: a call then costs what a host that keeps its network pays per call.
        self.handle = ctypes.c_void_p()
        if lib.createNetwork(ctypes.byref(self.handle), 1) != 0:  # trainable: it takes a seed
            raise RuntimeError("createNetwork failed")
        lib.seedRandom(self.handle, 1)
        lib.randomizeWeights(self.handle)

    def recall(self, rows):
        rows = np.ascontiguousarray(rows, dtype=np.float64)
        out = np.empty((rows.shape[0], 2))
        # The state runs on from the call before (resetNetwork costs far more than a row and
        # is no part of recall); the time of a row does not depend on where the state starts.
        if self.lib.getResponse(self.handle, rows.shape[0], rows.ctypes.data_as(self.pointer),
                                out.ctypes.data_as(self.pointer)) != 0:
            raise RuntimeError("getResponse failed")
        return out


def find_library(given):
    here = Path(__file__).resolve().parent.parent
    for candidate in [given, os.environ.get("RNNKIT_LIBRARY"), here / "build/src/librnnkit.so",
                      here / "build-speed/src/librnnkit.so"]:
        if candidate and Path(candidate).exists():
            return Path(candidate)
    sys.exit("librnnkit.so not found: build it (cmake --build build --target rnnkit) or pass --library")


def measure(function, rows, repeats):
    """(median, min, max) CPU seconds per row and the median wall seconds per row."""
    cpu, wall = [], []
    for _ in range(repeats):
        c0, w0 = time.process_time(), time.perf_counter()
        function(rows)
        cpu.append((time.process_time() - c0) / rows.shape[0])
        wall.append((time.perf_counter() - w0) / rows.shape[0])
    return statistics.median(cpu), min(cpu), max(cpu), statistics.median(wall)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--library", help="path of librnnkit.so")
    parser.add_argument("--out", default="bench-output", help="folder for frameworks.csv and time-per-row.png")
    parser.add_argument("--rows", default="1,3,10,30,100,300,1000,3000,10000", help="comma-separated row counts")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    row_counts = [int(r) for r in args.rows.split(",")]
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)

    implementations = {"rnnkit": Rnnkit(find_library(args.library)).recall}
    weights = draw_weights(1)
    implementations["numpy"] = lambda rows: numpy_recall(weights, rows)
    try:
        import torch
        torch.set_num_threads(1)  # one row depends on the one before: nothing to share out
        implementations["pytorch"] = lambda rows: torch_recall(torch, weights, rows)
        torch_version = torch.__version__
    except ImportError:
        torch_version = None
        print("PyTorch not found, its loop is skipped (Debian: apt-get install python3-torch)")

    rng = np.random.default_rng(2)
    largest = rng.uniform(-0.8, 0.8, size=(max(row_counts), INPUTS))
    if torch_version:  # the two loops compute the same network (sums in another order)
        a, b = numpy_recall(weights, largest[:50]), torch_recall(torch, weights, largest[:50])
        print(f"numpy and pytorch outputs agree to {np.max(np.abs(a - b)):.1e}")

    results = []  # (implementation, rows, median cpu, min, max, wall)
    for rows in row_counts:
        block = largest[:rows]
        for name, function in implementations.items():  # interleaved: load on the machine falls on all
            function(block[: min(rows, 10)])  # warm up
            results.append((name, rows) + measure(function, block, args.repeats))

    print(f"numpy {np.__version__}" + (f", pytorch {torch_version}" if torch_version else "") +
          f"; CPU microseconds per row, median of {args.repeats} [min .. max], wall median")
    print(f"{'rows':>6} " + " ".join(f"{name:>30}" for name in implementations))
    by = {(r[0], r[1]): r for r in results}
    for rows in row_counts:
        cells = []
        for name in implementations:
            _, _, med, lo, hi, wall = by[(name, rows)]
            cells.append(f"{med * 1e6:9.2f} [{lo * 1e6:7.2f}..{hi * 1e6:7.2f}] {wall * 1e6:7.2f}")
        print(f"{rows:>6} " + " ".join(f"{c:>30}" for c in cells))
    largest_rows = row_counts[-1]
    base = by[("rnnkit", largest_rows)][2]
    for name in implementations:
        print(f"{name}: {by[(name, largest_rows)][2] / base:.1f} times rnnkit's time per row at {largest_rows} rows")

    with open(out_dir / "frameworks.csv", "w") as csv:
        csv.write("implementation,rows,cpu_us_per_row_median,cpu_us_per_row_min,cpu_us_per_row_max,wall_us_per_row_median\n")
        for name, rows, med, lo, hi, wall in results:
            csv.write(f"{name},{rows},{med * 1e6:.4f},{lo * 1e6:.4f},{hi * 1e6:.4f},{wall * 1e6:.4f}\n")

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for name in implementations:
        points = [by[(name, rows)] for rows in row_counts]
        med = np.array([p[2] for p in points]) * 1e6
        lo = np.array([p[3] for p in points]) * 1e6
        hi = np.array([p[4] for p in points]) * 1e6
        ax.errorbar(row_counts, med, yerr=[med - lo, hi - med], marker="o", capsize=3, label=name)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("rows recalled in one call (one row after another)")
    ax.set_ylabel("CPU microseconds per row")
    ax.set_title("Recall of the 36-72-54-36-36-18-2 recurrent network, float64")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out_dir / "time-per-row.png", dpi=110)
    print(f"wrote {out_dir / 'frameworks.csv'} and {out_dir / 'time-per-row.png'}")


if __name__ == "__main__":
    main()
