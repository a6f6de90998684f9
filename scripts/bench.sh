#!/usr/bin/env bash
# Installs what is missing (with the packages only the benchmarks use, such as nginx-light for the
# web server's benchmark), builds the benchmarks in Release and runs them.
#   scripts/bench.sh                      every benchmark program
#   scripts/bench.sh bench_http_server    one program; further arguments go to it
#                                         (e.g. --benchmark_filter=AgentJsonV1)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCIRROLUX_BUILD_TESTS=OFF -DCIRROLUX_BUILD_BENCH=ON
cmake --build build/bench
if [ $# -gt 0 ]; then
  program="$1"
  shift
  exec "./build/bench/bin/$program" "$@"
fi
for program in build/bench/bin/bench_*; do
  echo "== $(basename "$program")"
  "$program"
done
