#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. For the user who runs the
# program from this checkout it also puts the program in the desktop's menus (opening "<name>.cxsite"
# folders) and grants the logged-in user the supported USB stations (a udev rule under /etc);
# an installed program gets both from its install rules instead.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
bash scripts/setup.sh
# A build folder of its own: the install and package commands of the README use build/release.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIRROLUX_BUILD_TESTS=OFF -DCIRROLUX_BUILD_BENCH=OFF
cmake --build build/run --target Cirrolux

# shellcheck source=as_root.sh
. "$repo/scripts/as_root.sh"

rules_src="$repo/packaging/60-cirrolux-weather-stations.rules"
rules_dst=/etc/udev/rules.d/60-cirrolux-weather-stations.rules
if [ ! -f /usr/lib/udev/rules.d/60-cirrolux-weather-stations.rules ] && ! cmp -s "$rules_src" "$rules_dst" 2>/dev/null; then
  as_root install -D -m 0644 "$rules_src" "$rules_dst" || echo "Could not install the udev rule file; USB stations need it"
  if command -v udevadm >/dev/null 2>&1; then as_root udevadm control --reload-rules 2>/dev/null || true; fi
fi

data_home="${XDG_DATA_HOME:-${HOME:-}/.local/share}"
if [ -n "${HOME:-}" ] && mkdir -p "$data_home/applications" "$data_home/mime/packages" \
     "$data_home/icons/hicolor/scalable/apps" 2>/dev/null; then
  sed -e "s|@CIRROLUX_EXEC@|\"$repo/build/run/bin/Cirrolux\"|" \
    "$repo/packaging/org.cirrolux.Cirrolux.desktop.in" > "$data_home/applications/org.cirrolux.Cirrolux.desktop" \
    || echo "Could not install the desktop entry"
  install -m 0644 "$repo/packaging/org.cirrolux.Cirrolux.mime.xml" "$data_home/mime/packages/org.cirrolux.Cirrolux.xml" \
    || echo "Could not install the site folder type"
  install -m 0644 "$repo/packaging/icons/org.cirrolux.Cirrolux.svg" "$data_home/icons/hicolor/scalable/apps/" || true
  if command -v update-mime-database >/dev/null 2>&1; then update-mime-database "$data_home/mime" >/dev/null 2>&1 || true; fi
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
  fi
fi

exec ./build/run/bin/Cirrolux "$@"
