#!/usr/bin/env bash
# Builds the fuzz target of the keyed unarchiver (site documents) with clang, libFuzzer,
# AddressSanitizer and UBSan in build/fuzz, writes its seed documents and fuzzes for
# FUZZ_SECONDS seconds (default 600). Not part of CI: run it by hand before changing the archive
# code. Findings (crash-*, leak-*, timeout-*) land in build/fuzz/findings; the grown corpus is
# kept in build/fuzz/corpus for the next run. Extra arguments go to libFuzzer (e.g. -jobs=4).
set -euo pipefail
cd "$(dirname "$0")/.."

# The fuzzer's compiler and runtime; the project's own packages come from setup.sh.
packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@" || sudo "$@"; fi
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCIRROLUX_SANITIZE=ON -DCIRROLUX_BUILD_FUZZ=ON -DCIRROLUX_BUILD_TESTS=OFF -DCIRROLUX_BUILD_BENCH=OFF
cmake --build "$build" --target fuzz_keyed_unarchiver fuzz_keyed_unarchiver_seeds

mkdir -p "$build/seeds" "$build/corpus" "$build/findings"
"$build/bin/fuzz_keyed_unarchiver_seeds" "$build/seeds"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/bin/fuzz_keyed_unarchiver" "$build/corpus" "$build/seeds" \
  -dict=fuzz/keyed-archive.dict -max_len=131072 -timeout=30 -rss_limit_mb=4096 \
  -max_total_time="${FUZZ_SECONDS:-600}" -artifact_prefix="$build/findings/" -print_final_stats=1 "$@" </dev/null
