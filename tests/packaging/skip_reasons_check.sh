#!/usr/bin/env bash
# The test command's list of skipped tests (scripts/skip_reasons.py) names each with its own reason,
# read from what CTest itself writes: a small project of GoogleTest tests and a script test, built
# and run by CTest with --output-junit as scripts/test.sh runs it. A passing test that prints
# "Skipped" is not listed.
#   skip_reasons_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/project"
trap 'rm -rf -- "$work"' EXIT
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(SkipReasons CXX)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
add_executable(skipping skipping.cpp)
target_link_libraries(skipping GTest::gtest_main)
gtest_discover_tests(skipping)
add_test(NAME ScriptTest.NeedsRoot COMMAND sh -c "echo 'mounting a tmpfs'; echo 'a tmpfs needs root'; exit 77")
set_tests_properties(ScriptTest.NeedsRoot PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cat >"$work/project/skipping.cpp" <<'CPP'
#include <gtest/gtest.h>
#include <iostream>
TEST(DisplayTest, NeedsXvfb) { GTEST_SKIP() << "no <Xvfb> & \"no bus\"\nsecond line"; }
TEST(DisplayTest, SaysSkippedAndPasses) { std::cout << "x.cpp:1: Skipped\nnot really\n"; }
TEST(TlsTest, NeedsABackend) { GTEST_SKIP() << "no TLS backend"; }
TEST(TlsTest, SkipsSilently) { GTEST_SKIP(); }
CPP
cmake -S "$work/project" -B "$work/build" -G Ninja >"$work/log" 2>&1 && cmake --build "$work/build" >>"$work/log" 2>&1 \
  || { cat "$work/log"; fail "building the project"; }
(cd "$work/build" && ctest --output-junit "$work/ctest.xml" </dev/null >"$work/log" 2>&1) || { cat "$work/log"; fail "ctest"; }
listed=$(python3 "$source_dir/scripts/skip_reasons.py" "$work/ctest.xml")
expected='Skipped (4), with their reasons:
  DisplayTest.NeedsXvfb: no <Xvfb> & "no bus" second line
  ScriptTest.NeedsRoot: a tmpfs needs root
  TlsTest.NeedsABackend: no TLS backend
  TlsTest.SkipsSilently: (no reason given)'
[ "$listed" = "$expected" ] || fail "the skipped tests are listed as
$listed
instead of
$expected"
# A run with nothing skipped lists nothing.
(cd "$work/build" && ctest -R SaysSkipped --output-junit "$work/none.xml" </dev/null >"$work/log" 2>&1) || fail "ctest"
[ -z "$(python3 "$source_dir/scripts/skip_reasons.py" "$work/none.xml")" ] || fail "a run without a skipped test lists some"
echo "Each skipped test is listed with its reason"
