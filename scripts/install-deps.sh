#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, when any is missing;
# given package names, those instead (bench/install-peers.sh).
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev
  nlohmann-json3-dev libeigen3-dev libcsv-dev
  python3 python3-numpy python3-pytest python3-matplotlib python3-setuptools python3-pip python3-venv
  python3-pandas
  python3-distributed
  gnuplot-nox
  # CI's sanitizer pass and the fuzz targets build with clang; its sanitizer and libFuzzer
  # runtimes come in the compiler-rt package.
  clang libclang-rt-dev
)
if [ $# -gt 0 ]; then packages=("$@"); fi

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
