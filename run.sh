#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, trains the network on the
# monthly sunspot numbers with the rnnkit program and leaves in out/ the weights, the best
# weights, the cost history, the forecast, the sensitivity table and their pictures.
set -euo pipefail
cd "$(dirname "$0")"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2

out=out
mkdir -p "$out"
data=data/sunspots-monthly.csv
# Series mode: every row is 36 months of the series (as changes from the newest month) and
# the next two months to forecast; the newest fifth of the rows checks the fit.
./build/tools/rnnkit train "$data" --series --column sunspots --cv-fraction 0.2 \
    --epochs 800 --seed 1 --output-dir "$out" | tee "$out/summary.txt"
./build/tools/rnnkit sensitivity "$out/best-weights.txt" "$data" --series --column sunspots \
    --output "$out/sensitivity.csv"
PYTHONPATH=python /usr/bin/python3 -m rnnkit.plotting "$out" --sensitivity "$out/sensitivity.csv"
echo "Done: see $out/ (summary.txt, weights.txt, best-weights.txt, cost-history.csv, forecast.csv,"
echo "      sensitivity.csv, costs.png, forecast.png, sensitivity.png)"
