#!/usr/bin/env bash
# The test command's clang check (scripts/clang_syntax_check.py) on a small build of its own: it
# fails on a file that GCC builds and clang 14 refuses, and names that file alone with clang's
# message; two files of one batch whose helpers clash (one name in two anonymous namespaces, fine
# apart) are not named, and a build of only such files passes.
#   clang_check_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
fail() { echo "FAILED: $*" >&2; exit 1; }
command -v clang++-14 >/dev/null 2>&1 || fail "clang++-14 is not installed (scripts/setup.sh installs it)"
rm -rf "$work"
trap 'rm -rf -- "$work"' EXIT
tree="$work/R&D (old)"
mkdir -p "$tree/fine" "$tree/refused"
helper='namespace { int helper() { return 1; } }'
for name in first second third; do
  printf '#include <string>\n%s\nint %s() { return helper() + int(std::string("%s").size()); }\n' \
    "$helper" "$name" "$name" >"$tree/fine/$name.cpp"
done
# An array sized at run time and initialised: GCC takes it, clang refuses it.
cat >"$tree/refused/sized.cpp" <<'CPP'
int sized(int n) {
  int counts[n] = {};
  return counts[0];
}
CPP
database() {
  python3 - "$tree" "$@" <<'PY'
import json, os, sys
tree, files = sys.argv[1], sys.argv[2:]
print(json.dumps([{"directory": tree, "file": os.path.join(tree, f),
                   "arguments": ["c++", "-std=c++20", "-Wall", "-c", os.path.join(tree, f), "-o", f + ".o"]}
                  for f in files]))
PY
}
for file in fine/first.cpp fine/second.cpp fine/third.cpp refused/sized.cpp; do
  (cd "$tree" && c++ -std=c++20 -c "$file" -o /dev/null) || fail "GCC does not build $file"
done

mkdir -p "$work/all" "$work/fine"
database fine/first.cpp refused/sized.cpp fine/second.cpp fine/third.cpp >"$work/all/compile_commands.json"
database fine/first.cpp fine/second.cpp fine/third.cpp >"$work/fine/compile_commands.json"
for batch in 1 16; do
  if CLANG_SYNTAX_BATCH=$batch python3 "$source_dir/scripts/clang_syntax_check.py" "$work/all" >"$work/out" 2>"$work/err"; then
    fail "batches of $batch: a file clang refuses passed"
  fi
  grep -q -F "clang++-14 refuses $tree/refused/sized.cpp:" "$work/err" || { cat "$work/err"; fail "batches of $batch: the refused file is not named"; }
  grep -q "variable-sized object may not be initialized" "$work/err" || { cat "$work/err"; fail "batches of $batch: clang's message is not shown"; }
  if grep -q -F "refuses $tree/fine/" "$work/err"; then cat "$work/err"; fail "batches of $batch: a file clang takes is named"; fi
  grep -q -F "refuses 1 of 4 files" "$work/err" || { cat "$work/err"; fail "batches of $batch: not one file of four refused"; }
  CLANG_SYNTAX_BATCH=$batch python3 "$source_dir/scripts/clang_syntax_check.py" "$work/fine" >"$work/out" 2>"$work/err" \
    || { cat "$work/err"; fail "batches of $batch: files that clash only in a batch are refused"; }
done
echo "The clang check names the file clang refuses and only that one"
