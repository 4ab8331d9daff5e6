#!/usr/bin/env bash
# The main job: installs what is missing, builds the program and the two libraries, trains a
# model on the monthly sunspot numbers with the rnnkit program (default settings), forecasts 24
# months past the end, computes the sensitivity table, draws the pictures and prints the
# comparison table.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# Only what this job runs (the program, librnnkit and librnnkit_forecast for the pictures' Python);
# test.sh builds the tests, fuzzers and benchmarks in the same build/ folder with the same options.
cmake --build build -j2 --target rnnkit_cli rnnkit rnnkit_forecast

rnnkit=./build/tools/rnnkit
out=out
data=data/sunspots-monthly.csv
mkdir -p "$out"
# Series mode with every default: windows of 36 months (as changes from the newest month) and
# the next two months as targets; training, validation (picks the best epoch) and test (the
# newest fifth, used only for the report) in time order. The summary holds the comparison
# with the naive, seasonal naive and linear autoregressive forecasts on the test part.
"$rnnkit" train "$data" --series --column sunspots --seed 1 -o "$out/model" | tee "$out/summary.txt"
"$rnnkit" forecast "$out/model" "$data" --horizon 24 -o "$out/future.csv"
"$rnnkit" sensitivity "$out/model" "$data" -o "$out/sensitivity.csv"
PYTHONPATH=python /usr/bin/python3 -m rnnkit.plotting "$out/model" --sensitivity "$out/sensitivity.csv" \
    --future "$out/future.csv" --series "$data" --output-folder "$out"

echo
echo "The comparison on the test part (from $out/summary.txt):"
awk '/^Test part/ { shown = 1 } /^Backtest from/ { shown = 0 } shown' "$out/summary.txt"
echo
echo "Done: see $out/ (summary.txt, model/ with manifest.json, metrics.json, forecast.csv and the members'"
echo "      weights, future.csv: 24 months past the end, sensitivity.csv, and the pictures *.png)"
