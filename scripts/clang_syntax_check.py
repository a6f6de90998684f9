#!/usr/bin/env python3
"""Compiles every translation unit of a configured build with another compiler, syntax only.

  scripts/clang_syntax_check.py BUILD_DIR [COMPILER]

The build's own compile commands (compile_commands.json, written by the configuration) are taken
as they are, with the compiler replaced (clang++-14 unless named: Debian 12's clang, which
scripts/fuzz.sh and a ThreadSanitizer build use) and nothing written: only whether the compiler
accepts the code. Options the other compiler does not know are left out. Runs as many compilers at
a time as there are processors (CLANG_SYNTAX_JOBS to choose), names each file it refuses with the
compiler's messages, and fails if there is one.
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


def syntax_command(entry, compiler):
    _, flags = compiler_and_flags(entry)
    return [compiler] + [f for f in flags if not f.startswith(GCC_ONLY_PREFIXES)] + [entry["file"], "-fsyntax-only"]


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

    def check(entry):
        command = syntax_command(entry, compiler)
        try:
            done = subprocess.run(command, cwd=entry["directory"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        except OSError as error:
            return entry["file"], 127, f"{compiler}: {error.strerror}\n"
        return entry["file"], done.returncode, done.stdout.decode("utf-8", "replace")

    refused = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, status, output in pool.map(check, entries):
            if status != 0:
                refused.append(path)
                sys.stderr.write(f"{compiler} refuses {path}:\n{output}\n")
    if refused:
        print(f"{compiler} refuses {len(refused)} of {len(entries)} files", file=sys.stderr)
        return 1
    print(f"{compiler} reads all {len(entries)} files of {build}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
