#!/usr/bin/env bash
# Installs the peers bench/forecast_quality.py compares the network with (R's forecast package) and
# the sources of the panel's series (R's datasets, statsmodels' data sets). The bench only: the
# product, its build and its tests need none of these.
set -euo pipefail

packages=(r-base-core r-cran-forecast python3-statsmodels python3-pandas)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
