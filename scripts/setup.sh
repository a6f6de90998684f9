#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Only missing packages are installed; runs as root or through sudo; never prompts.
#   scripts/setup.sh --bench   also the packages only the benchmarks use (scripts/bench.sh)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-httpserver-dev qt6-websockets-dev
  qt6-svg-dev qt6-speech-dev qt6-tools-dev libqcustomplot-dev libqcustomplot2.1-qt6
  libgl-dev
  libsqlite3-dev libcurl4-openssl-dev libudev-dev libavahi-client-dev qtkeychain-qt6-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-multimedia-dev fonts-liberation2 xvfb xauth
  python3 python3-pyftpdlib zip unzip openssl dbus-daemon tzdata locales poppler-utils
)

# Yardsticks of the benchmarks, never needed to build, run or test the application: nginx serves
# the same bytes beside the web server in bench_http_server.
bench_packages=(nginx-light)
if [ "${1:-}" = "--bench" ]; then
  packages+=("${bench_packages[@]}")
fi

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
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# Access to the supported USB weather stations for the logged-in user.
rules_src="$(cd "$(dirname "$0")/.." && pwd)/packaging/60-cirrolux-weather-stations.rules"
rules_dst=/etc/udev/rules.d/60-cirrolux-weather-stations.rules
if [ -f "$rules_src" ] && ! cmp -s "$rules_src" "$rules_dst" 2>/dev/null; then
  as_root install -m 0644 "$rules_src" "$rules_dst" || echo "Could not install the udev rule file; USB stations need it"
  if command -v udevadm >/dev/null 2>&1; then as_root udevadm control --reload-rules 2>/dev/null || true; fi
fi

# The application in the desktop's menus, and site folders ("<name>.cxsite") known by type, for
# the user who runs this script. Skipped quietly where there is no home or no desktop database.
repo="$(cd "$(dirname "$0")/.." && pwd)"
data_home="${XDG_DATA_HOME:-${HOME:-}/.local/share}"
if [ -n "${HOME:-}" ] && mkdir -p "$data_home/applications" "$data_home/mime/packages" 2>/dev/null; then
  sed -e "s|@CIRROLUX_EXEC@|\"$repo/build/release/bin/Cirrolux\"|" \
      -e "s|@CIRROLUX_ICON@|$repo/source/HTTPServer/Resources/Cirrolux.png|" \
      "$repo/packaging/cirrolux.desktop.in" > "$data_home/applications/org.cirrolux.Cirrolux.desktop" \
    || echo "Could not install the desktop entry"
  install -m 0644 "$repo/packaging/cirrolux-site.xml" "$data_home/mime/packages/cirrolux-site.xml" \
    || echo "Could not install the site folder type"
  if command -v update-mime-database >/dev/null 2>&1; then update-mime-database "$data_home/mime" >/dev/null 2>&1 || true; fi
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
  fi
else
  echo "No writable home folder; the desktop entry and the site folder type are not installed"
fi
exit 0
