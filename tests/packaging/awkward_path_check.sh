#!/usr/bin/env bash
# Configures a copy of the tree at a path holding a blank, a tab, letters beyond ASCII, the
# characters a shell reads (& ' ( ) ` $ ! * ? { } ~ = : % , @ ^) and a folder named "ui" (as
# "~/R&D/John's Projects (old)/ui/cirrolux" would), then runs what the generated build and test
# commands run there: the resource compiler on every resource file and the build of one library (the
# moc step, the compiler, the linker), a sanitized program under the tests' LSAN_OPTIONS,
# and the manual page's command with the program just built. Each takes the path apart when it is
# not quoted. (CMake and Ninja themselves refuse the rest: see the README.)
#   awkward_path_check.sh SOURCE_DIR WORK_DIR PROGRAM
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work="$2"
program="$3"
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
copy="$work/wört tree/R&D/John's \$HOME \`pwd\` !{x}*?~=:%,@^"$'\t'"100%/Projects (old)/ui/cirrolux"
build="$copy/build"
mkdir -p "$copy"
for entry in CMakeLists.txt cmake platform framework cx3kit source packaging tests; do
  cp -R "$source_dir/$entry" "$copy/"
done
cmake -S "$copy" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCIRROLUX_SANITIZE=ON >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; fail "configuring at $copy"; }

# Every resource file through the resource compiler's command as Ninja runs it (building it
# through Ninja would build the libraries its target links first), and a library that links another
# of the build (the linker takes the build's library folder).
resources=$(cd "$build" && ninja -t targets all | sed -n 's|^\(.*/qrc_[^/:]*\.cpp\): .*|\1|p')
[ -n "$resources" ] || fail "no resource file is compiled"
while IFS= read -r resource; do
  command=$(cd "$build" && ninja -t commands "$resource" | tail -n 1)
  (cd "$build" && /bin/sh -c "$command") >"$work/resource.log" 2>&1 \
    || { cat "$work/resource.log"; fail "the resource compiler's command for $resource: $command"; }
  (cd "$build" && [ -s "$resource" ]) || fail "the resource compiler's command wrote no $resource"
done <<<"$resources"
(cd "$build" && ninja Quorvane) >"$work/build.log" 2>&1 \
  || { tail -n 30 "$work/build.log"; fail "building a library at $copy"; }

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
  # It finds its libraries beside itself ($ORIGIN/../lib): those of its own build, but the one just
  # built here.
  mkdir -p "$build/lib"
  cp -a -n "$(dirname "$program")/../lib/." "$build/lib/"
  page="$build/packaging/generated/Cirrolux.1.gz"
  mkdir -p "$(dirname "$page")"  # as Ninja makes the folders of what it builds
  command=$(cd "$build" && ninja -t commands packaging/generated/Cirrolux.1.gz | tail -n 1)
  (cd "$build" && /bin/sh -c "$command") >"$work/manual.log" 2>&1 || { cat "$work/manual.log"; fail "the manual page's command"; }
  zcat "$page" | grep -q 'Displays version information' || fail "the manual page lacks the options"
fi
rm -rf "$work"
echo "The generated commands work at $copy"
