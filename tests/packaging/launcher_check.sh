#!/usr/bin/env bash
# The desktop entry and the session-bus service that the install and scripts/run.sh write
# (packaging/launchers.cmake) start the program at its path, whatever the path holds: each path of
# the table is written, read back as a desktop reads an Exec line (the desktop entry's string
# escapes, then its quoting, then its field codes) and as the bus reads its Exec line (a shell's
# quoting), and the entry is validated. The start command's entry for a checkout's program
# (scripts/checkout_desktop_entry.sh) has an ID of its own, so that it never hides the package's,
# and takes away only the entry of the package's ID that names this same program.
#   launcher_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
status=0
paths=(
  "/usr/bin/Cirrolux"
  "/opt/My Programs/bin/Cirrolux"
  "/home/anne/Météo & Co/build/run/bin/Cirrolux"
  "/home/anne/a|b/bin/Cirrolux"
  "/home/anne/\$HOME/bin/Cirrolux"
  "/home/anne/100%/bin/Cirrolux"
  "/home/anne/%F/bin/Cirrolux"
  "/home/anne/\"quoted\" 'and' \`ticked\`/bin/Cirrolux"
  "/home/anne/back\\slash/bin/Cirrolux"
  "/home/anne/semi;colon #hash (paren) [bracket] ~tilde */bin/Cirrolux"
)
for path in "${paths[@]}"; do
  out="$work/out"
  rm -rf "$out"
  mkdir -p "$out"
  if ! cmake "-DCIRROLUX_PROGRAM=$path" "-DCIRROLUX_LAUNCHER_SOURCE_DIR=$source_dir/packaging" \
       "-DCIRROLUX_LAUNCHER_OUTPUT_DIR=$out" -P "$source_dir/packaging/launchers.cmake" >"$work/log" 2>&1; then
    echo "FAIL: launchers.cmake for $path:" >&2; cat "$work/log" >&2; status=1; continue
  fi
  if ! python3 - "$path" "$out/org.cirrolux.Cirrolux.desktop" "$out/org.cirrolux.Cirrolux.service" <<'EOF'
import sys

path, desktop, service = sys.argv[1:4]

def exec_line(file):
    with open(file, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("Exec="):
                return line[len("Exec="):]
    raise SystemExit(f"{file}: no Exec line")

def desktop_arguments(value):
    # The string escapes of a desktop entry's values.
    unescaped, i = "", 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
            i += 2
        else:
            unescaped += c
            i += 1
    # Then the Exec key's quoting: a quoted argument escapes " ` $ and \ with a backslash; a
    # character the key reserves outside quotes makes the line invalid.
    arguments, current, quoted, started, i = [], "", False, False, 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted:
            if c == "\\" and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
                current += unescaped[i + 1]
                i += 2
                continue
            if c == '"':
                quoted = False
            elif c in '`$' or (c == "\\"):
                raise SystemExit(f"unescaped {c!r} inside quotes: {value}")
            else:
                current += c
        elif c == " ":
            if started:
                arguments.append(current)
            current, started = "", False
        elif c == '"':
            quoted, started = True, True
        elif c in "\t\n'\\><~|&;$*?#()`":
            raise SystemExit(f"reserved {c!r} outside quotes: {value}")
        else:
            current += c
            started = True
        i += 1
    if quoted:
        raise SystemExit(f"unterminated quote: {value}")
    if started:
        arguments.append(current)
    # Then the field codes: %% is a percent sign, %F the files, any other is dropped.
    expanded = []
    for argument in arguments:
        if argument == "%F":
            expanded.append("<files>")
            continue
        text, i = "", 0
        while i < len(argument):
            if argument[i] == "%":
                if i + 1 < len(argument) and argument[i + 1] == "%":
                    text += "%"
                elif i + 1 < len(argument) and argument[i + 1] in "fFuU":
                    raise SystemExit(f"field code inside an argument: {value}")
                i += 2
            else:
                text += argument[i]
                i += 1
        expanded.append(text)
    return expanded

def shell_words(value):
    # As the bus daemon splits its Exec line: a shell's quoting, without expansions.
    words, current, started, i = [], "", False, 0
    while i < len(value):
        c = value[i]
        if c in " \t":
            if started:
                words.append(current)
            current, started = "", False
        elif c == "'":
            end = value.index("'", i + 1)
            current, started, i = current + value[i + 1:end], True, end
        elif c == '"':
            i += 1
            while value[i] != '"':
                if value[i] == "\\" and value[i + 1] in '"\\`$\n':
                    i += 1
                current += value[i]
                i += 1
            started = True
        elif c == "\\":
            current, started, i = current + value[i + 1], True, i + 1
        else:
            current, started = current + c, True
        i += 1
    if started:
        words.append(current)
    return words

started_as = desktop_arguments(exec_line(desktop))
if started_as != [path, "<files>"]:
    raise SystemExit(f"the desktop entry starts {started_as!r}, not {path!r} with the files")
bus_starts = shell_words(exec_line(service))
if bus_starts != [path]:
    raise SystemExit(f"the bus service starts {bus_starts!r}, not {path!r}")
EOF
  then
    echo "FAIL: for $path" >&2; sed -n '/^Exec=/p' "$out/org.cirrolux.Cirrolux.desktop" >&2; status=1; continue
  fi
  if command -v desktop-file-validate >/dev/null 2>&1 && ! desktop-file-validate "$out/org.cirrolux.Cirrolux.desktop" >"$work/log" 2>&1; then
    echo "FAIL: desktop-file-validate for $path:" >&2; cat "$work/log" >&2; status=1
  fi
done

# The checkout's entry, in a data folder of its own holding what an earlier start command wrote
# (this checkout's program under the package's ID) or what another program wrote under that ID.
checkout_program="/home/anne/R&D/John's Projects (old)/100%/build/run/bin/Cirrolux"
for earlier in "$checkout_program" /usr/bin/Cirrolux; do
  data="$work/data"
  rm -rf "$data" "$work/earlier"
  mkdir -p "$data/applications" "$data/mime/packages" "$work/earlier"
  cmake "-DCIRROLUX_PROGRAM=$earlier" "-DCIRROLUX_LAUNCHER_SOURCE_DIR=$source_dir/packaging" \
    "-DCIRROLUX_LAUNCHER_OUTPUT_DIR=$work/earlier" -P "$source_dir/packaging/launchers.cmake" >"$work/log" 2>&1
  cp "$work/earlier/org.cirrolux.Cirrolux.desktop" "$data/applications/"
  cp "$source_dir/packaging/org.cirrolux.Cirrolux.mime.xml" "$data/mime/packages/org.cirrolux.Cirrolux.xml"
  if ! XDG_DATA_HOME="$data" bash "$source_dir/scripts/checkout_desktop_entry.sh" "$checkout_program" >"$work/log" 2>&1; then
    echo "FAIL: checkout_desktop_entry.sh:" >&2; cat "$work/log" >&2; status=1; continue
  fi
  entry="$data/applications/org.cirrolux.Cirrolux.Checkout.desktop"
  # Its Exec line is the one read back above for the package's entry of the same program.
  reference=$(cmake "-DCIRROLUX_PROGRAM=$checkout_program" "-DCIRROLUX_LAUNCHER_SOURCE_DIR=$source_dir/packaging" \
    "-DCIRROLUX_LAUNCHER_OUTPUT_DIR=$work/reference" -P "$source_dir/packaging/launchers.cmake" >/dev/null 2>&1 \
    && grep -m 1 '^Exec=' "$work/reference/org.cirrolux.Cirrolux.desktop")
  if [ ! -f "$entry" ] || ! grep -q -x -F "Name=Cirrolux (checkout)" "$entry" || ! grep -q -x -F -- "$reference" "$entry"; then
    echo "FAIL: the checkout's entry for $checkout_program:" >&2; cat "$entry" >&2 2>/dev/null; status=1
  fi
  if command -v desktop-file-validate >/dev/null 2>&1 && ! desktop-file-validate "$entry" >"$work/log" 2>&1; then
    echo "FAIL: desktop-file-validate for the checkout's entry:" >&2; cat "$work/log" >&2; status=1
  fi
  if [ ! -f "$data/mime/packages/org.cirrolux.Cirrolux.Checkout.xml" ] || [ -f "$data/mime/packages/org.cirrolux.Cirrolux.xml" ]; then
    echo "FAIL: the checkout's site folder type is not under its own name alone" >&2; status=1
  fi
  old_left=no
  [ -f "$data/applications/org.cirrolux.Cirrolux.desktop" ] && old_left=yes
  if [ "$earlier" = "$checkout_program" ] && [ "$old_left" = yes ]; then
    echo "FAIL: the earlier entry of this checkout's program under the package's ID stays" >&2; status=1
  elif [ "$earlier" != "$checkout_program" ] && [ "$old_left" = no ]; then
    echo "FAIL: the entry of the package's ID naming $earlier was removed" >&2; status=1
  fi
done

[ "$status" -eq 0 ] && echo "The desktop entry and the bus service start the program at each of ${#paths[@]} paths"
exit "$status"
