#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIRROLUX_BUILD_TESTS=OFF -DCIRROLUX_BUILD_BENCH=OFF
cmake --build build/release --target Cirrolux
exec ./build/release/bin/Cirrolux "$@"
