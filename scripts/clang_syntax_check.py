#!/usr/bin/env python3
"""Compiles every translation unit of a configured build with another compiler, syntax only.

  scripts/clang_syntax_check.py BUILD_DIR [COMPILER]

The build's own compile commands (compile_commands.json, written by the configuration) are taken
as they are, with the compiler replaced (clang++-14 unless named: Debian 12's clang, which
scripts/fuzz.sh and a ThreadSanitizer build use) and nothing written: only whether the compiler
accepts the code. Options the other compiler does not know are left out.

The files of one target share their flags and most of their headers, and reading the headers is
most of the work: so the files that share a directory and flags are read in batches, each batch one
translation unit that includes its files in turn (given on the standard input), and the headers are
read once a batch. A batch the compiler refuses is read again in halves until each refused file
stands alone, so a refused file is named by itself, and a batch refused only because its files
clash with each other (two helpers of one name in anonymous namespaces) refuses nothing. CLANG_SYNTAX_BATCH sets the files a batch holds
(1 reads every file alone), CLANG_SYNTAX_JOBS the compilers run at a time (the processors unless
set). Names each file it refuses with the compiler's messages, and fails if there is one.
"""

import json
import os
import subprocess
import sys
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


def syntax_flags(entry):
    _, flags = compiler_and_flags(entry)
    return [f for f in flags if not f.startswith(GCC_ONLY_PREFIXES)]


def source_path(entry):
    return os.path.normpath(os.path.join(entry["directory"], entry["file"]))


def batches(entries, size):
    """Lists of entries of one directory and one set of flags, at most `size` each, in a fixed order."""
    groups = {}
    for entry in entries:
        groups.setdefault((entry["directory"], tuple(syntax_flags(entry))), []).append(entry)
    found = []
    for key in sorted(groups):
        members = sorted(groups[key], key=source_path)
        found.extend(members[i:i + size] for i in range(0, len(members), size))
    return found


def compile_files(compiler, batch):
    """(status, output) of the compiler reading the batch's files as one translation unit."""
    first = batch[0]
    if len(batch) == 1:
        command = [compiler] + syntax_flags(first) + [first["file"], "-fsyntax-only"]
        unit = None
    else:
        command = [compiler] + syntax_flags(first) + ["-fsyntax-only", "-x", "c++", "-"]
        unit = "".join('#include "%s"\n' % source_path(e).replace("\\", "\\\\").replace('"', '\\"')
                       for e in batch).encode("utf-8")
    try:
        done = subprocess.run(command, cwd=first["directory"], input=unit,
                              stdin=None if unit is not None else subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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
    size = max(1, int(os.environ.get("CLANG_SYNTAX_BATCH", "0") or 0) or DEFAULT_BATCH)

    def check(batch):
        """The files of the batch the compiler refuses, each with its messages, and the batches
        read again."""
        status, output = compile_files(compiler, batch)
        if status == 0:
            return [], 0
        if len(batch) == 1:
            return [(source_path(batch[0]), output)], 0
        # Halves until each refused file stands alone: a clash of two files costs a few batches,
        # not one compile of every file.
        middle = len(batch) // 2
        first, first_again = check(batch[:middle])
        second, second_again = check(batch[middle:])
        return first + second, 1 + first_again + second_again

    refused = []
    split = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for found, was_split in pool.map(check, batches(entries, size)):
            split += was_split
            for path, output in found:
                refused.append(path)
                sys.stderr.write(f"{compiler} refuses {path}:\n{output}\n")
    if refused:
        print(f"{compiler} refuses {len(refused)} of {len(entries)} files", file=sys.stderr)
        return 1
    again = f" ({split} batches read again in halves)" if split else ""
    print(f"{compiler} reads all {len(entries)} files of {build}{again}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
