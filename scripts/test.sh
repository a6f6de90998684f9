#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UBSan (the benchmarks too:
# their smallest cases are tests), has Debian 12's clang read every file of that build as well, and
# runs every test with CTest on the offscreen Qt platform (no display needed). LeakSanitizer is on;
# the libraries that keep memory until the process ends are named in tests/lsan.supp, which CTest
# hands to every test.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
bash scripts/setup.sh
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCIRROLUX_SANITIZE=ON -DCIRROLUX_BUILD_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build/debug
status=0
# The fuzz targets and a ThreadSanitizer build are made with clang, and Debian 12's is clang 14: every
# translation unit of the build must compile with it too (syntax only, all processors at once).
python3 scripts/clang_syntax_check.py build/debug clang++-14 || status=1

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The run changes nothing outside the checkout but the packages set-up installed. It has a folder
# of its own in the system's temporary folder: its temporary folder, and a home, configuration,
# data, cache and runtime folder for what runs without the tests' main (which gives each test
# program its own inside it, as tests/support/with_private_home.sh does for the benchmarks and the
# check scripts). Whatever a test leaves there is named and fails the run, unless that test failed
# already (a test killed at its time-out leaves its folder); the folder goes after the run.
system_temp="${TMPDIR:-/tmp}"
# (Short paths: the sockets of programs that tests start lie a few folders deep below it.)
run=$(mktemp -d "$system_temp/cirrolux-run-XXXXXX")
trap 'rm -rf -- "$run"' EXIT
mkdir -p "$run/.home/config" "$run/.home/data" "$run/.home/cache" "$run/.runtime"
chmod 0700 "$run/.runtime"
export HOME="$run/.home" XDG_CONFIG_HOME="$run/.home/config" XDG_DATA_HOME="$run/.home/data" \
  XDG_CACHE_HOME="$run/.home/cache" XDG_RUNTIME_DIR="$run/.runtime" TMPDIR="$run"

# A write outside that folder is what a program of the run makes when it ignores TMPDIR: a path
# written into the code, /dev/shm. A file or folder there under the names the tests, the benchmarks
# and Qt give that was not there before the run and stays after it (taken twice a moment apart, so
# that another run's passing file is not counted) is named and fails the run. Other programs' files
# are not looked at, nor the folders made through TMPDIR (the homes of test programs, of
# with_private_home.sh and of this script), which outside this run's folder are another run's.
ours='(runtime-|cirrolux|Cirrolux|qt_temp\.|test_|bench_|demo_gauges)'
through_tmpdir='/(cirrolux-test-|cirrolux-home-|cirrolux-run-)[^/]*$'
outside() {
  for folder in "$system_temp" /dev/shm; do
    [ -d "$folder" ] || continue
    find "$folder" -mindepth 1 -maxdepth 1 -user "$(id -u)" -printf "$folder/%f\n" 2>/dev/null \
      | grep -E "/$ours[^/]*\$" | grep -v -E "$through_tmpdir" || true
  done | LC_ALL=C sort
}
# The folders of the run's temporary folder left by their programs, each with the test it served
# (written there by the tests' main and by with_private_home.sh) when it says so.
inside() {
  find "$run" -mindepth 1 -maxdepth 1 ! -name .home ! -name .runtime -printf '%f\n' 2>/dev/null | LC_ALL=C sort || true
}
before=$(outside)
tests_status=0
junit="$repo/build/debug/Testing/ctest-junit.xml"
rm -f "$junit"
(cd build/debug && ctest --output-on-failure -j "$(nproc)" --output-junit "$junit" </dev/null) || tests_status=$?
# CTest names the skipped tests without their reasons; they are in each test's output.
[ ! -f "$junit" ] || python3 scripts/skip_reasons.py "$junit" || true
[ "$tests_status" -eq 0 ] || status=$tests_status
after=$(outside)
left_inside=$(inside)
sleep 2
left_outside=$(LC_ALL=C comm -12 <(echo "$after") <(outside) | LC_ALL=C comm -13 <(echo "$before") -)
left_inside=$(LC_ALL=C comm -12 <(echo "$left_inside") <(inside))
failed=
[ "$tests_status" -eq 0 ] || failed=$(cut -d: -f2- build/debug/Testing/Temporary/LastTestsFailed.log 2>/dev/null || true)
named=()
while IFS= read -r entry; do
  [ -n "$entry" ] || continue
  test_name=$(cat "$run/$entry/test" 2>/dev/null || true)
  if [ -n "$test_name" ] && grep -q -F -x -- "$test_name" <<<"$failed"; then continue; fi
  named+=("$entry${test_name:+ (of $test_name)}")
done <<<"$left_inside"
if [ ${#named[@]} -gt 0 ]; then
  echo "The tests left behind in their temporary folder:" >&2
  printf '  %s\n' "${named[@]}" >&2
  status=1
fi
if [ -n "$left_outside" ]; then
  echo "The tests wrote outside their temporary folder:" >&2
  echo "$left_outside" | sed 's/^/  /' >&2
  status=1
fi
exit "$status"
