#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it. For the user who runs the
# program from this checkout it also puts the program in the desktop's menus under an entry of its
# own (scripts/checkout_desktop_entry.sh: opening "<name>.cxsite" folders) and grants the logged-in user the supported USB stations (a udev rule under /etc, which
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

bash scripts/checkout_desktop_entry.sh "$repo/build/run/bin/Cirrolux"

exec ./build/run/bin/Cirrolux "$@"
