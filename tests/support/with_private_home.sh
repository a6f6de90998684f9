#!/usr/bin/env bash
# with_private_home.sh TEST PROGRAM [ARGUMENT...]: runs the program as the tests' main runs every test
# program: with a home, configuration, data, cache, runtime and temporary folder of its own (inside
# the run's temporary folder), and nothing of the desktop it runs on: no session or system bus, no
# speech engine, display, session manager, input method, Qt theme or style. For what CTest runs
# that has no such main (the benchmarks' smallest cases, the check scripts). The folder goes with
# the program; its status is the program's. TEST, the test's name, is written into the folder, for
# a run that finds it left behind.
set -uo pipefail
test_name=$1
shift
home=$(mktemp -d "${TMPDIR:-/tmp}/cirrolux-home-XXXXXX") || exit 1
trap 'rm -rf -- "$home"' EXIT
mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime" "$home/tmp" && chmod 0700 "$home/runtime" || exit 1
printf '%s\n' "$test_name" >"$home/test"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp"
# The socket of a bus nobody runs, its path escaped as D-Bus addresses ask.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="/-_.*"))' "$home/no-bus")"
export CIRROLUX_SPEECH_ENGINE=none
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS QT_LINUX_ACCESSIBILITY_ALWAYS_ON \
  SESSION_MANAGER QT_IM_MODULE QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
"$@"
