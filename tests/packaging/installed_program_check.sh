#!/usr/bin/env bash
# Installs the build into a fresh prefix and starts the installed program from a folder outside
# the checkout, with an environment that names no file of the checkout or of the build: the
# program must find its libraries, plug-in folder and resources from the prefix alone. The
# installed desktop entry and AppStream metadata are validated when the validators are there.
#   installed_program_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
# Outside the build and the checkout, as an install is; everything the check and the installed
# program write lies in it and goes with it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
# A prefix with a blank and a letter beyond ASCII, as "~/Programme für mich" would be.
prefix="$work/pre fix wört"
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

for file in \
  bin/Cirrolux \
  lib/cirrolux/libCirroluxPlatform.so.0 lib/cirrolux/libQuorvane.so.0 lib/cirrolux/libQuorvaneUI.so.0 \
  lib/cirrolux/libCX3Kit.so.0 \
  share/applications/org.cirrolux.Cirrolux.desktop share/metainfo/org.cirrolux.Cirrolux.metainfo.xml \
  share/mime/packages/org.cirrolux.Cirrolux.xml share/dbus-1/services/org.cirrolux.Cirrolux.service \
  share/icons/hicolor/scalable/apps/org.cirrolux.Cirrolux.svg \
  share/icons/hicolor/48x48/apps/org.cirrolux.Cirrolux.png \
  share/icons/hicolor/256x256/apps/org.cirrolux.Cirrolux.png \
  lib/udev/rules.d/60-cirrolux-weather-stations.rules \
  share/doc/cirrolux/copyright share/doc/cirrolux/changelog.gz; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
# No empty built-in plug-in folder: the packages of plug-ins make it; the program starts without it.
[ ! -e "$prefix/lib/cirrolux/plugins" ] || fail "an empty built-in plug-in folder is installed"

# Both files that start the program name the installed one, quoted for its blank.
grep -qxF "Exec=\"$prefix/bin/Cirrolux\" %F" "$prefix/share/applications/org.cirrolux.Cirrolux.desktop" \
  || fail "the desktop entry does not start the installed program: $(grep Exec= "$prefix/share/applications/org.cirrolux.Cirrolux.desktop")"
grep -qxF "Exec=\"$prefix/bin/Cirrolux\"" "$prefix/share/dbus-1/services/org.cirrolux.Cirrolux.service" \
  || fail "the session-bus service does not start the installed program"
# The desktop matches the program's windows (X11 class "Cirrolux") to its entry.
grep -qx "StartupWMClass=Cirrolux" "$prefix/share/applications/org.cirrolux.Cirrolux.desktop" \
  || fail "the desktop entry has no StartupWMClass"

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/org.cirrolux.Cirrolux.desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate is not installed; the desktop entry was not validated"
fi
if command -v appstreamcli >/dev/null 2>&1; then
  appstreamcli validate --no-net "$prefix/share/metainfo/org.cirrolux.Cirrolux.metainfo.xml" || fail "appstreamcli validate"
else
  echo "appstreamcli is not installed; the AppStream metadata was not validated"
fi

# The installed files find one another relative to themselves, never through the build folder.
for elf in "$prefix/bin/Cirrolux" "$prefix"/lib/cirrolux/lib*.so.0; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    *"$build"*|*"$source_dir"*) fail "$elf searches $runpath" ;;
    '$ORIGIN'*) ;;
    *) fail "$elf has no search path relative to itself (\"$runpath\")" ;;
  esac
done

# Nothing of the desktop either: no speech engine, no system bus (the session bus would be looked
# for in the private runtime folder).
mkdir -p "$work/elsewhere" "$work/home" "$work/runtime"
chmod 0700 "$work/runtime"
run_installed() {
  (cd "$work/elsewhere" && env -i PATH=/usr/bin:/bin TMPDIR="$TMPDIR" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
     XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
     CIRROLUX_SPEECH_ENGINE=none DBUS_SYSTEM_BUS_ADDRESS="${DBUS_SYSTEM_BUS_ADDRESS:-unix:path=/dev/null/no-bus}" \
     QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" "$@")
}

# On a console with no display at all (no platform named either): --version and --help print and
# end, opening no window and making no application folder; a mistyped option is said as such.
run_console() {
  (cd "$work/elsewhere" && env -i PATH=/usr/bin:/bin TMPDIR="$TMPDIR" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
     XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
     CIRROLUX_SPEECH_ENGINE=none DBUS_SYSTEM_BUS_ADDRESS="${DBUS_SYSTEM_BUS_ADDRESS:-unix:path=/dev/null/no-bus}" \
     LANG=C.UTF-8 ASAN_OPTIONS="${ASAN_OPTIONS:-}" LSAN_OPTIONS="${LSAN_OPTIONS:-}" timeout 60 "$@")
}
version=$(run_console "$prefix/bin/Cirrolux" --version) || fail "--version exited with an error"
expected_version=$(sed -n 's/^project(Cirrolux VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ "$version" = "Cirrolux $expected_version" ] || fail "--version printed \"$version\""
help=$(run_console "$prefix/bin/Cirrolux" --help) || fail "--help exited with an error"
case "$help" in
  "Usage: Cirrolux [options] [site...]"*) ;;
  *) fail "--help printed \"$help\"" ;;
esac
echo "$help" | grep -q -- "--version" || fail "--help does not list --version"
status=0
run_console "$prefix/bin/Cirrolux" --no-such-option >"$work/unknown.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || { cat "$work/unknown.log"; fail "an unknown option ended with $status, not 2"; }
grep -q "no-such-option" "$work/unknown.log" || fail "an unknown option was not named: $(cat "$work/unknown.log")"
[ ! -e "$work/home/data/Cirrolux" ] || fail "--help, --version or a mistyped option made the application folder"
# The manual page is the --help text.
if [ -f "$prefix/share/man/man1/Cirrolux.1.gz" ]; then
  zcat "$prefix/share/man/man1/Cirrolux.1.gz" | grep -q '^\.TH CIRROLUX "1"' || fail "the manual page has no title"
  zcat "$prefix/share/man/man1/Cirrolux.1.gz" | grep -q 'Displays version information' || fail "the manual page lacks the options"
elif command -v help2man >/dev/null 2>&1; then
  fail "no manual page installed"
fi

# A first window (the welcome window of a new user), then out; the dynamic loader's record shows
# where every library came from.
run_installed LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/loader" CIRROLUX_QUIT_AFTER_FIRST_WINDOW=1 \
  timeout 120 "$prefix/bin/Cirrolux" >"$work/run.log" 2>&1 || { cat "$work/run.log"; fail "the installed program did not start"; }
loaded=$(cat "$work"/loader.* | sed -n 's/.*calling init: //p' | while read -r path; do realpath -ms "$path"; done | sort -u)
echo "$loaded" | grep -q "^$prefix/lib/cirrolux/libQuorvaneUI.so.0$" || fail "libQuorvaneUI was not loaded from the prefix"
if echo "$loaded" | grep -E "^($build|$source_dir)/"; then fail "a library was loaded from the build or the checkout"; fi
echo "The installed program runs from $prefix alone: $version"
