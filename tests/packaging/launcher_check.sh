#!/usr/bin/env bash
# The desktop entry and the session-bus service that the install and scripts/run.sh write
# (packaging/launchers.cmake) start the program at its path, whatever the path holds: each path of
# the table is written, read back as a desktop reads an Exec line (the desktop entry's string
# escapes, then its quoting, then its field codes) and as the bus reads its Exec line (a shell's
# quoting), and the entry is validated.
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
[ "$status" -eq 0 ] && echo "The desktop entry and the bus service start the program at each of ${#paths[@]} paths"
exit "$status"
