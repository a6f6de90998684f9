#!/usr/bin/env bash
# The floor check (check_layers.py) on the includes of both build types: the tests' Debug build's
# compile commands, and those of a Release build of the same tree configured here (its moc and uic
# steps run, so that every file can be read), as the README's install builds it.
#   check_floors_of_both_builds.sh SOURCE_DIR DEBUG_COMPILE_COMMANDS WORK_DIR
set -euo pipefail
source_dir=$1
debug_commands=$2
work=$3
rm -rf "$work"
trap 'rm -rf -- "$work"' EXIT
cmake -S "$source_dir" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCIRROLUX_BUILD_TESTS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work.log" 2>&1 || { cat "$work.log"; rm -f "$work.log"; exit 1; }
mapfile -t generators < <(cd "$work" && ninja -t targets all | sed -n 's/^\([A-Za-z0-9_]*_autogen\): .*/\1/p')
(cd "$work" && ninja "${generators[@]}") >"$work.log" 2>&1 || { cat "$work.log"; rm -f "$work.log"; exit 1; }
rm -f "$work.log"
python3 "$(dirname "$0")/check_layers.py" --source "$source_dir" --compile-commands "$debug_commands" \
  --compile-commands "$work/compile_commands.json"
