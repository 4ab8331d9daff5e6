#!/usr/bin/env bash
# The main job: builds the library and runs the example host program.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2
mkdir -p out
./build/tests/c_host_program out/example_weights.txt
