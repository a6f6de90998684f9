#!/usr/bin/env bash
# Configures a copy of the tree at a path holding a blank, letters beyond ASCII and a folder named
# "ui" (as "~/Mes projets/wört/ui/cirrolux" would), then runs what the generated build and test
# commands run there: a sanitized program under the tests' LSAN_OPTIONS, and the manual page's
# command with the program just built. Both take the path apart when it is not quoted.
#   awkward_path_check.sh SOURCE_DIR WORK_DIR PROGRAM
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work="$2"
program="$3"
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
copy="$work/wört tree/ui/cirrolux"
build="$copy/build"
mkdir -p "$copy"
for entry in CMakeLists.txt cmake platform framework cx3kit source packaging tests; do
  cp -R "$source_dir/$entry" "$copy/"
done
cmake -S "$copy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCIRROLUX_SANITIZE=ON >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "configuring at $copy"; }

# The environment CTest gives the tests there, as CTest itself reads it.
lsan=$(cd "$build" && ctest --show-only=json-v1 -R '^LayoutTest.IncludesRunDownTheFloorsOfTheTree$' | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            for item in prop["value"]:
                if item.startswith("LSAN_OPTIONS="):
                    print(item[len("LSAN_OPTIONS="):])
')
[ -n "$lsan" ] || fail "no LSAN_OPTIONS in the tests' environment"
printf 'int main(void) { return 0; }\n' >"$copy/probe.c"
cc -fsanitize=address -o "$copy/probe" "$copy/probe.c" || fail "no sanitized probe could be built"
output=$(ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="$lsan" "$copy/probe" 2>&1) \
  || fail "a sanitized program under LSAN_OPTIONS=$lsan: $output"
[ -z "$output" ] || fail "a sanitized program under LSAN_OPTIONS=$lsan said: $output"

# The manual page's command, as Ninja runs it, with the program built in place.
if grep -q "manual_page.cmake\|help2man" "$build/build.ninja"; then
  mkdir -p "$build/bin"
  cp "$program" "$build/bin/Cirrolux"
  page="$build/packaging/generated/Cirrolux.1.gz"
  mkdir -p "$(dirname "$page")"  # as Ninja makes the folders of what it builds
  command=$(cd "$build" && ninja -t commands packaging/generated/Cirrolux.1.gz | tail -n 1)
  (cd "$build" && /bin/sh -c "$command") >"$work/manual.log" 2>&1 || { cat "$work/manual.log"; fail "the manual page's command"; }
  zcat "$page" | grep -q 'Displays version information' || fail "the manual page lacks the options"
fi
rm -rf "$work"
echo "The generated commands work at $copy"
