#!/usr/bin/env python3
"""Compiles every translation unit of a configured build with another compiler, syntax only.

  scripts/clang_syntax_check.py BUILD_DIR [COMPILER]

The build's own compile commands (compile_commands.json, written by the configuration) are taken
as they are, with the compiler replaced (clang++-14 unless named: Debian 12's clang, which
scripts/fuzz.sh and a ThreadSanitizer build use): only whether the compiler accepts the code.
Options the other compiler does not know are left out.

Reading the system's headers (Qt, the standard library, GoogleTest) is most of the work, and the
files that share their flags share most of them: so for each set of flags the system headers its
files include are read once into a precompiled header, and each file is read alone on top of it.
A file refused that way is read again alone without it, and only a file refused alone is named,
with the compiler's messages (a clash with a header the file itself does not include refuses
nothing). CLANG_SYNTAX_PCH=0 reads every file without one; CLANG_SYNTAX_JOBS sets the compilers run
at a time (the processors unless set). The precompiled headers go into a temporary folder, removed
at the end; nothing else is written. Fails if a file is refused.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from compile_commands import compiler_and_flags

# GCC's options that clang refuses or reads otherwise; none is needed to read the code.
GCC_ONLY_PREFIXES = (
    "-fno-tree-",
    "-fconcepts-diagnostics-depth",
    "-fmax-include-depth",
    "-fno-semantic-interposition",
    "-fdiagnostics-color",
    "-Wno-maybe-uninitialized",
    "-Wno-stringop-",
    "-Wno-class-memaccess",
    "-Wno-psabi",
)
DEFAULT_BATCH = 16
SYSTEM_INCLUDE = re.compile(r"^[ \t]*#[ \t]*include[ \t]*(<[^>\n]+>)", re.MULTILINE)


def syntax_flags(entry):
    _, flags = compiler_and_flags(entry)
    return [f for f in flags if not f.startswith(GCC_ONLY_PREFIXES)]


def source_path(entry):
    return os.path.normpath(os.path.join(entry["directory"], entry["file"]))


def groups_of(entries):
    """Lists of entries of one directory and one set of flags, in a fixed order."""
    groups = {}
    for entry in entries:
        groups.setdefault((entry["directory"], tuple(syntax_flags(entry))), []).append(entry)
    return [sorted(groups[key], key=source_path) for key in sorted(groups)]


def system_includes(group):
    """The <...> includes the group's files name, each once, in the order first met."""
    found = []
    for entry in group:
        try:
            with open(source_path(entry), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for name in SYSTEM_INCLUDE.findall(text):
            if name not in found:
                found.append(name)
    return found


def run(command, directory):
    try:
        done = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        return 127, f"{command[0]}: {error.strerror}\n"
    return done.returncode, done.stdout.decode("utf-8", "replace")


def make_header(compiler, group, folder, number):
    """A precompiled header of the group's system includes, or None where it cannot be made."""
    includes = system_includes(group)
    if not includes:
        return None
    header = os.path.join(folder, f"group{number}.h")
    with open(header, "w", encoding="utf-8") as f:
        f.write("".join(f"#include {name}\n" for name in includes))
    status, _ = run([compiler] + syntax_flags(group[0]) + ["-x", "c++-header", header, "-o", header + ".pch"],
                    group[0]["directory"])
    return header + ".pch" if status == 0 else None


def read_batch(compiler, batch, header):
    """(status, output) of the compiler reading the batch's files as one translation unit."""
    first = batch[0]
    flags = syntax_flags(first) + (["-include-pch", header] if header else [])
    if len(batch) == 1:
        return run([compiler] + flags + [first["file"], "-fsyntax-only"], first["directory"])
    unit = "".join('#include "%s"\n' % source_path(e).replace("\\", "\\\\").replace('"', '\\"') for e in batch)
    try:
        done = subprocess.run([compiler] + flags + ["-fsyntax-only", "-x", "c++", "-"], cwd=first["directory"],
                              input=unit.encode("utf-8"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        return 127, f"{compiler}: {error.strerror}\n"
    return done.returncode, done.stdout.decode("utf-8", "replace")


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = sys.argv[1]
    compiler = sys.argv[2] if len(sys.argv) > 2 else "clang++-14"
    database = os.path.join(build, "compile_commands.json")
    try:
        with open(database, encoding="utf-8") as f:
            entries = json.load(f)
    except OSError as error:
        print(f"{database}: {error.strerror} (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON)", file=sys.stderr)
        return 1
    entries = [e for e in entries if e["file"].endswith((".cpp", ".cc", ".cxx"))]
    jobs = int(os.environ.get("CLANG_SYNTAX_JOBS", "0") or 0) or os.cpu_count() or 1
    use_headers = os.environ.get("CLANG_SYNTAX_PCH", "1") != "0"
    size = max(1, int(os.environ.get("CLANG_SYNTAX_BATCH", "0") or 0) or DEFAULT_BATCH)
    groups = groups_of(entries)

    def check(item):
        """The batch's files the compiler refuses alone without the precompiled header, each with
        its messages, and the reads done again."""
        batch, header = item
        status, output = read_batch(compiler, batch, header)
        if status == 0:
            return [], 0
        if len(batch) > 1:
            # Halves until each refused file stands alone: a clash of two files costs a few
            # batches, not a read of every file alone.
            middle = len(batch) // 2
            first, first_again = check((batch[:middle], header))
            second, second_again = check((batch[middle:], header))
            return first + second, 1 + first_again + second_again
        if header is None:
            return [(batch[0], output)], 0
        status, output = read_batch(compiler, batch, None)
        return ([(batch[0], output)] if status != 0 else []), 1

    refused = []
    again = 0
    with tempfile.TemporaryDirectory(prefix="clang-syntax-") as folder, ThreadPoolExecutor(max_workers=jobs) as pool:
        if use_headers:
            headers = list(pool.map(lambda g: make_header(compiler, g[1], folder, g[0]), enumerate(groups)))
        else:
            headers = [None] * len(groups)
        items = [(group[i:i + size], header) for group, header in zip(groups, headers)
                 for i in range(0, len(group), size)]
        for found, was_again in pool.map(check, items):
            again += was_again
            for entry, output in found:
                refused.append(source_path(entry))
                sys.stderr.write(f"{compiler} refuses {source_path(entry)}:\n{output}\n")
    if refused:
        print(f"{compiler} refuses {len(refused)} of {len(entries)} files", file=sys.stderr)
        return 1
    note = f" ({again} read again, in halves or without the precompiled header)" if again else ""
    print(f"{compiler} reads all {len(entries)} files of {build}{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
