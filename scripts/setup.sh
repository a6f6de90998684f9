#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Only missing packages are installed; runs as root or through sudo; never prompts.
#   scripts/setup.sh --bench   the same (scripts/bench.sh asks so)
# It changes nothing else on the system: the desktop entry and the udev rule come with the install
# rules (cmake --install, the package), or with scripts/run.sh for the user who runs the checkout.
set -euo pipefail

# The build (compilers, CMake, Qt and the libraries it links; libgl-dev because Qt's Gui package
# asks for OpenGL headers, qt6-declarative-dev because the speech package's CMake files ask for
# its QML integration), the program's run-time helpers (the interface's proportional sans font,
# DejaVu Sans, and Liberation for the gauges and the fixed-width views; zip), and what the tests use
# (GoogleTest, Xvfb and a private D-Bus for the whole-window tests, an FTP server, unzip and
# openssl, time zones and locales, the desktop-file and AppStream validators, pdftotext for the
# printed pages), and what makes and checks the Debian package (help2man for the manual page from
# the program's --help, dpkg-dev for the package's dependencies, lintian), and Debian 12's clang,
# which the test command has read every file of the build as well (the fuzz targets and a
# ThreadSanitizer build use it).
# libqcustomplot-dev brings Qt 5's development packages along: Debian ships QCustomPlot's Qt 6
# library (libqcustomplot2.1-qt6) without the header and CMake files, which only it holds.
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-speech-dev qt6-declarative-dev libgl-dev
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libudev-dev libavahi-client-dev qtkeychain-qt6-dev
  libqcustomplot-dev libqcustomplot2.1-qt6
  fonts-dejavu-core fonts-liberation2 zip
  libgtest-dev libgmock-dev xvfb xauth dbus-daemon python3 python3-pyftpdlib python3-openssl python3-h11 curl
  unzip openssl sqlite3 vsftpd
  tzdata locales desktop-file-utils appstream poppler-utils
  help2man dpkg-dev lintian clang-14
)

# The benchmarks' Google Benchmark, and nginx, the yardstick that serves the same bytes beside the
# web server in bench_http_server; the tests run each benchmark's smallest case, so these are always
# wanted (--bench is still taken and asks for nothing more).
bench_packages=(libbenchmark-dev nginx-light)
packages+=("${bench_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# shellcheck source=as_root.sh
. "$(dirname "${BASH_SOURCE[0]}")/as_root.sh"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

exit 0
