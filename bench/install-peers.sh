#!/usr/bin/env bash
# Installs the peers bench/forecast_quality.py --panel compares the network with (R's forecast
# package), the Python it runs on, and the sources bench/make_panel.py exports the panel from. The
# bench only: the product, its build and its tests need none of these.
set -euo pipefail
exec "$(dirname "$0")/../scripts/install-deps.sh" r-base-core r-cran-forecast python3-numpy python3-statsmodels
