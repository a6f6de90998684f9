#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. For the user who runs the
# program from this checkout it also puts the program in the desktop's menus (opening "<name>.cxsite"
# folders) and grants the logged-in user the supported USB stations (a udev rule under /etc, which
# stands aside once the package's own rule is installed); an installed program gets both from its
# install rules instead. What needs root comes before the build, so that sudo asks at the start.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$(pwd)"
bash scripts/setup.sh

# shellcheck source=as_root.sh
. "$repo/scripts/as_root.sh"

# The checkout's udev rule: the package's rule, under a name of its own (so that it never shadows
# the package's rule in /usr/lib/udev/rules.d, which a file of the same name in /etc would, for
# every later version and after a purge), doing nothing while the package's rule is installed.
# Earlier versions of this script copied the rule to /etc under the package's name; that copy,
# which no package owns, goes.
package_rules=/usr/lib/udev/rules.d/60-cirrolux-weather-stations.rules
old_rules=/etc/udev/rules.d/60-cirrolux-weather-stations.rules
checkout_rules=/etc/udev/rules.d/60-cirrolux-weather-stations-checkout.rules
rules=$(
  echo "# Written by scripts/run.sh of a Cirrolux checkout; remove it with"
  echo "#   sudo rm $checkout_rules && sudo udevadm control --reload-rules"
  echo "# It stands aside while the package's rule, $package_rules, is installed."
  echo "TEST==\"$package_rules\", GOTO=\"cirrolux_checkout_end\""
  cat "$repo/packaging/60-cirrolux-weather-stations.rules"
  echo "LABEL=\"cirrolux_checkout_end\""
)
rules_changed=0
if [ -f "$old_rules" ] && head -n 1 "$old_rules" | grep -q '^# Cirrolux:' && ! dpkg-query -S "$old_rules" >/dev/null 2>&1; then
  as_root rm -f "$old_rules" && rules_changed=1 || echo "Could not remove $old_rules, which shadows the package's udev rule"
fi
if [ ! -f "$package_rules" ] && [ "$(cat "$checkout_rules" 2>/dev/null || true)" != "$rules" ]; then
  if printf '%s\n' "$rules" | as_root install -D -m 0644 /dev/stdin "$checkout_rules"; then
    rules_changed=1
  else
    echo "Could not install the udev rule file; USB stations need it"
  fi
fi
if [ "$rules_changed" -eq 1 ] && command -v udevadm >/dev/null 2>&1; then
  as_root udevadm control --reload-rules 2>/dev/null || true
fi

# A build folder of its own: the install and package commands of the README use build/release.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCIRROLUX_BUILD_TESTS=OFF -DCIRROLUX_BUILD_BENCH=OFF
cmake --build build/run --target Cirrolux

# The desktop entry names the program by its path, quoted and escaped as desktop entries ask
# (packaging/launchers.cmake, as the install writes it): a checkout may lie at any path.
data_home="${XDG_DATA_HOME:-${HOME:-}/.local/share}"
if [ -n "${HOME:-}" ] && mkdir -p "$data_home/applications" "$data_home/mime/packages" \
     "$data_home/icons/hicolor/scalable/apps" 2>/dev/null; then
  launchers="$repo/build/run/launchers"
  if mkdir -p "$launchers" && cmake "-DCIRROLUX_PROGRAM=$repo/build/run/bin/Cirrolux" \
       "-DCIRROLUX_LAUNCHER_SOURCE_DIR=$repo/packaging" "-DCIRROLUX_LAUNCHER_OUTPUT_DIR=$launchers" \
       -P "$repo/packaging/launchers.cmake"; then
    install -m 0644 "$launchers/org.cirrolux.Cirrolux.desktop" "$data_home/applications/" \
      || echo "Could not install the desktop entry"
  else
    echo "Could not write the desktop entry"
  fi
  install -m 0644 "$repo/packaging/org.cirrolux.Cirrolux.mime.xml" "$data_home/mime/packages/org.cirrolux.Cirrolux.xml" \
    || echo "Could not install the site folder type"
  install -m 0644 "$repo/packaging/icons/org.cirrolux.Cirrolux.svg" "$data_home/icons/hicolor/scalable/apps/" || true
  if command -v update-mime-database >/dev/null 2>&1; then update-mime-database "$data_home/mime" >/dev/null 2>&1 || true; fi
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
  fi
fi

exec ./build/run/bin/Cirrolux "$@"
