"""Trains the network on the monthly sunspot numbers for a short while and draws the cost
curves and the forecast. Usage: forecast_sunspots.py [epochs] [output-folder]"""
import sys
from pathlib import Path

import numpy as np

import rnnkit
from rnnkit import plotting

HERE = Path(__file__).resolve().parent
epochs = int(sys.argv[1]) if len(sys.argv) > 1 else 100
folder = Path(sys.argv[2]) if len(sys.argv) > 2 else Path("out-python-example")
folder.mkdir(parents=True, exist_ok=True)

series = np.genfromtxt(HERE.parent.parent / "data" / "sunspots-monthly.csv", delimiter=",", skip_header=1)[:, 2]
inputs, desired, base = rnnkit.lag_windows(series, transform="change")
held = len(inputs) // 5                       # the newest fifth checks the fit
train_rows = (len(inputs) - held) // 50 * 50  # whole exemplars of 50 rows
first = len(inputs) - held - train_rows

with rnnkit.Network(seed=1) as net:
    net.normalize_inputs_by_channel = net.normalize_outputs_by_channel = False
    history = net.train(inputs[first:-held], desired[first:-held], epochs,
                        cross_validation=(inputs[-held:], desired[-held:]))
    forecast = net.response(inputs) + base    # every row again, in time order
print(f"{history.epochs} epochs: training cost {history.costs[-1]:.5f}, "
      f"cross-validation cost {history.cross_validation_costs[-1]:.5f}")

actual = desired + base                       # both outputs: next month and the one after
for output, name in enumerate(["next month", "month after"]):
    error = np.sqrt(np.mean((forecast[-held:, output] - actual[-held:, output]) ** 2))
    naive = np.sqrt(np.mean((base[-held:, 0] - actual[-held:, output]) ** 2))
    print(f"{name} RMSE on the held-out part: network {error:.2f}, last value {naive:.2f}")
plotting.plot_costs(history.costs, history.cross_validation_costs, folder / "costs.png")
plotting.plot_forecast(actual, forecast, split=len(inputs) - held, naive=np.hstack([base, base]),
                       path=folder / "forecast.png", tail=240)
print(f"pictures in {folder}/")
