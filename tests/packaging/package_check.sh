#!/usr/bin/env bash
# Makes the Debian package from the build and checks what a user's apt and the desktop read in it:
# the dependencies dpkg-shlibdeps found, the recommended speech engine, the documents Debian asks
# of every package, stripped binaries, no maintainer scripts, and, where lintian is installed, no
# lintian error or warning.
#   package_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
# Everything the check and its tools write (lintian's scratch files too) lies in one folder that
# goes with the check. Not in the build tree: lintian misreads a path with letters beyond ASCII.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/cirrolux_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no package made"; }

control=$(dpkg-deb -f "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
for needed in "libqt6core6 (>=" "libqt6widgets6 (>=" "libsqlite3-0 (>=" "libc6 (>=" qt6-qpa-plugins fonts-dejavu-core fonts-liberation2 zip; do
  case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed: $depends" ;; esac
done
case "$depends" in *CirroluxPlatform*|*libquorvane*|*libcx3kit*) fail "Depends names the package's own libraries: $depends" ;; esac
recommends=$(dpkg-deb -f "$deb" Recommends)
for needed in speech-dispatcher speech-dispatcher-espeak-ng qt6-speech-speechd-plugin; do
  case "$recommends" in *"$needed"*) ;; *) fail "Recommends lacks $needed: $recommends" ;; esac
done
# The extended description: every line at most 80 characters.
if echo "$control" | sed -n '/^Description:/,/^[A-Z]/p' | awk 'length($0) > 80 { found = 1 } END { exit !found }'; then
  fail "a description line is longer than 80 characters"
fi

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/Cirrolux usr/share/doc/cirrolux/copyright usr/share/doc/cirrolux/changelog.gz; do
  [ -e "$work/root/$file" ] || fail "not in the package: $file"
done
head -n 1 "$work/root/usr/share/doc/cirrolux/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
zcat "$work/root/usr/share/doc/cirrolux/changelog.gz" | head -n 1 | grep -q "^cirrolux ($(dpkg-deb -f "$deb" Version))" \
  || fail "the changelog does not open with this version"
if command -v help2man >/dev/null 2>&1; then
  [ -e "$work/root/usr/share/man/man1/Cirrolux.1.gz" ] || fail "no manual page in the package"
fi
for elf in "$work/root/usr/bin/Cirrolux" "$work"/root/usr/lib/cirrolux/lib*.so.*; do
  [ -L "$elf" ] && continue
  if readelf -S "$elf" | grep -q -E ' \.(symtab|debug_info|comment) '; then fail "$elf is not stripped"; fi
done
# The private library folder is none of ldconfig's, and the package has nothing for its scripts
# to do; no folder is shipped empty.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script: $(cat "$work/control/$script")"
done
empty=$(find "$work/root" -mindepth 1 -type d -empty)
[ -z "$empty" ] || fail "empty folders in the package: $empty"

if command -v lintian >/dev/null 2>&1; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
  cat "$work/lintian.log"
  if grep -q -E '^(E|W): ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi
else
  echo "lintian is not installed; the package was not checked by it"
fi
echo "The package $(basename "$deb") is complete"
