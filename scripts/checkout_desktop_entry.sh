#!/usr/bin/env bash
# Puts a checkout's program in the desktop's menus for the user who runs it: a desktop entry that
# opens "<name>.cxsite" folders, the site folder type and the icon, in the user's data folder.
#   scripts/checkout_desktop_entry.sh PROGRAM
# The entry's ID (org.cirrolux.Cirrolux.Checkout) and its folder type's file are the checkout's own:
# under the package's ID, the user's entry would hide the package's (a user's entry of an ID wins),
# so the menu and a double-clicked site would start the checkout's build, and the entry would outlive
# the package and the checkout. An entry of the package's ID that earlier versions of this script
# wrote for this same program goes; one that names any other program is not ours and stays.
set -euo pipefail
program=$1
packaging="$(cd "$(dirname "$0")/../packaging" && pwd)"
[ -n "${HOME:-}" ] || { echo "No home folder: the program is not added to the menus"; exit 0; }
data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
entry_id=org.cirrolux.Cirrolux.Checkout
mkdir -p "$data_home/applications" "$data_home/mime/packages" "$data_home/icons/hicolor/scalable/apps" \
  || { echo "Could not make the folders of the desktop entry in $data_home"; exit 0; }
written=$(mktemp -d)
trap 'rm -rf -- "$written"' EXIT
# The Exec line is quoted and escaped as desktop entries ask (packaging/launchers.cmake, as the
# install writes it): a checkout may lie at any path.
if ! cmake "-DCIRROLUX_PROGRAM=$program" "-DCIRROLUX_LAUNCHER_SOURCE_DIR=$packaging" \
     "-DCIRROLUX_LAUNCHER_OUTPUT_DIR=$written" "-DCIRROLUX_DESKTOP_ENTRY_ID=$entry_id" \
     "-DCIRROLUX_DESKTOP_ENTRY_NAME=Cirrolux (checkout)" -P "$packaging/launchers.cmake" >"$written/log" 2>&1; then
  cat "$written/log"
  echo "Could not write the desktop entry"
  exit 0
fi
install -m 0644 "$written/$entry_id.desktop" "$data_home/applications/" || echo "Could not install the desktop entry"
old_entry="$data_home/applications/org.cirrolux.Cirrolux.desktop"
if [ -f "$old_entry" ] && grep -q -x -F -- "$(grep -m 1 '^Exec=' "$written/$entry_id.desktop")" "$old_entry"; then
  rm -f -- "$old_entry"
fi
old_type="$data_home/mime/packages/org.cirrolux.Cirrolux.xml"
if [ -f "$old_type" ] && cmp -s "$old_type" "$packaging/org.cirrolux.Cirrolux.mime.xml"; then
  rm -f -- "$old_type"
fi
install -m 0644 "$packaging/org.cirrolux.Cirrolux.mime.xml" "$data_home/mime/packages/$entry_id.xml" \
  || echo "Could not install the site folder type"
install -m 0644 "$packaging/icons/org.cirrolux.Cirrolux.svg" "$data_home/icons/hicolor/scalable/apps/" || true
if command -v update-mime-database >/dev/null 2>&1; then update-mime-database "$data_home/mime" >/dev/null 2>&1 || true; fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$data_home/applications" >/dev/null 2>&1 || true
fi
