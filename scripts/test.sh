#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan (the benchmarks too:
# their smallest cases are tests), and runs every test with CTest on the offscreen Qt platform (no
# display needed). LeakSanitizer is on; the
# libraries that keep memory until the process ends are named in tests/lsan.supp, which CTest
# hands to every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCIRROLUX_SANITIZE=ON -DCIRROLUX_BUILD_BENCH=ON
cmake --build build/debug
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/debug
ctest --output-on-failure -j "$(nproc)" </dev/null
