#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan in build/fuzz, writes
# their seeds and fuzzes each for FUZZ_SECONDS seconds (default 600), FUZZ_PARALLEL targets at a
# time (default 4). Not part of CI: run it by hand before changing a decoder or the archive code.
#
#   scripts/fuzz.sh                  every target
#   scripts/fuzz.sh davis kestrel    the named targets only (see fuzz/CMakeLists.txt)
#   FUZZ_BUILD_JOBS=4 scripts/fuzz.sh   at most 4 compile jobs
#
# Targets: keyed_unarchiver (site documents' archives), the decoders of bytes from outside
# (davis, fineoffset, kestrel, wmr100_framer, peetbros, rainwise_cc3000, rainwise_ws2000,
# hid_report_descriptor, station_xml, twi, weatherhawk600, cws_microserver, weather_underground),
# http_request (the web server's request reading) and site_package (the site package opener).
# The decoders' seeds come from the tests' fixtures (scripts/fuzz_seeds.py), the unarchiver's from
# its seed writer. Findings (crash-*, leak-*, timeout-*, oom-*) land in build/fuzz/findings/<target>;
# the grown corpus is kept in build/fuzz/corpus/<target> for the next run, and each run's log
# (executions, coverage) in build/fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(keyed_unarchiver davis fineoffset kestrel wmr100_framer peetbros rainwise_cc3000 rainwise_ws2000
  hid_report_descriptor station_xml twi weatherhawk600 cws_microserver weather_underground http_request site_package)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# The fuzzer's compiler and runtime; the project's own packages come from setup.sh.
packages=(clang libclang-rt-14-dev python3)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# shellcheck source=as_root.sh
. scripts/as_root.sh
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCIRROLUX_SANITIZE=ON -DCIRROLUX_BUILD_FUZZ=ON -DCIRROLUX_BUILD_TESTS=OFF -DCIRROLUX_BUILD_BENCH=OFF
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
[[ " ${targets[*]} " == *" keyed_unarchiver "* ]] && build_targets+=(fuzz_keyed_unarchiver_seeds)
cmake --build "$build" ${FUZZ_BUILD_JOBS:+-j "$FUZZ_BUILD_JOBS"} --target "${build_targets[@]}"

mkdir -p "$build/seeds" "$build/logs"
python3 scripts/fuzz_seeds.py . "$build/seeds" >/dev/null
if [[ " ${targets[*]} " == *" keyed_unarchiver "* ]]; then
  mkdir -p "$build/seeds/keyed_unarchiver"
  "$build/bin/fuzz_keyed_unarchiver_seeds" "$build/seeds/keyed_unarchiver"
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

fuzz_one() {
  local target=$1
  local options=(-max_len=65536 -timeout=30 -rss_limit_mb=4096)
  case $target in
    keyed_unarchiver) options=(-dict=fuzz/keyed-archive.dict -max_len=131072 -timeout=30 -rss_limit_mb=4096) ;;
    # An entry may stand for a sparse file of many gigabytes (see SitePackageFuzzer.cpp): one read
    # whole takes more than the allocation limit, which the bounded reads never come near.
    site_package) options=(-max_len=262144 -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=256) ;;
    http_request) options=(-max_len=32768 -timeout=30 -rss_limit_mb=4096) ;;
  esac
  mkdir -p "$build/corpus/$target" "$build/findings/$target" "$build/seeds/$target"
  local status=0
  # Each site package input is a fresh package with a database: in memory where there is room.
  local scratch=${TMPDIR:-/tmp}
  [ "$target" = site_package ] && [ -d /dev/shm ] && scratch=/dev/shm
  TMPDIR=$scratch "$build/bin/fuzz_$target" "$build/corpus/$target" "$build/seeds/$target" "${options[@]}" \
    -max_total_time="${FUZZ_SECONDS:-600}" -artifact_prefix="$build/findings/$target/" -print_final_stats=1 \
    </dev/null >"$build/logs/$target.log" 2>&1 || status=$?
  echo "$target: exit $status, $(grep -E '^#[0-9]+.*(DONE|pulse|cov)' "$build/logs/$target.log" | tail -1)"
  return 0
}

running=0
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "${FUZZ_PARALLEL:-4}" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
echo "Findings:"
find "$build/findings" -type f | sort
