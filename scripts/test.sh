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
# The run changes nothing outside the checkout but the packages set-up installed: whatever of the
# user's it leaves in the system's temporary folder is named and fails the run (taken twice a
# moment apart, so that another program's passing file is not counted, and without the passing
# files of compilers, "ccXXXXXX.s" and the like, which another build may be making meanwhile).
temp="${TMPDIR:-/tmp}"
listing() {
  find "$temp" -mindepth 1 -maxdepth 1 -user "$(id -u)" -printf '%f\n' 2>/dev/null \
    | grep -v -E '^cc[[:alnum:]]{6}\.' | LC_ALL=C sort || true
}
before=$(listing)
status=0
ctest --output-on-failure -j "$(nproc)" </dev/null || status=$?
after=$(listing)
sleep 2
left=$(LC_ALL=C comm -12 <(echo "$after") <(listing) | LC_ALL=C comm -13 <(echo "$before") -)
if [ -n "$left" ]; then
  echo "The tests left behind in $temp:" >&2
  echo "$left" | sed 's/^/  /' >&2
  status=1
fi
exit "$status"
