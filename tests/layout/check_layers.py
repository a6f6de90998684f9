#!/usr/bin/env python3
"""Checks that includes run down the floors of the tree, never up, as the compiler reads them.

From the ground up:
  platform < framework < cx3kit < USB, Site, Support, Widgets, Gauges < source/Agents
  < Documents, Services, HTTPServer < station families < Application, PlugInSupport, Desktop
  < source/ui
A folder named "ui" stands above every folder that is not one, and among the ui folders the same
order holds; a file may include what lies on its own floor or below. Folders of one floor may
include each other, but never in a ring of any length (one of them has to stand below the rest).

The includes are not read from the text: each source and each header of the program's libraries
is run through the preprocessor alone (-E -H) with the flags its library compiles with, in each
build type given (a Debug and a Release build's compile commands), so an include named by a macro,
split over lines, written as #import, behind a comment or only in one build type counts as the
compiler takes it. Every file the compiler opens is attributed to the file that includes it, at
every depth: an include in a file of any name (a ".inc" fragment) and one that a header makes only
when its includer switches it on with a macro count where they are. Q_MOC_INCLUDE is moc's, not the
compiler's, and is read from the text.

The includes that still run up are listed in known_upward_includes.txt ("file -> header" a line):
the list only shrinks; an include that runs up and is not in it fails, as does a line that no
longer holds.

  check_layers.py --source DIR --compile-commands build/compile_commands.json [--compile-commands ...]
  check_layers.py --self-test WORKDIR     the check itself, on a small tree it makes
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from compile_commands import compiler_and_flags  # noqa: E402  (the scripts' folder, added above)

LIBRARY_ROOTS = ("platform", "framework", "cx3kit", "source")
SOURCE_SUFFIXES = (".cpp", ".h")
MOC_INCLUDE = re.compile(r'^[ \t]*Q_MOC_INCLUDE[ \t]*\([ \t]*"([^"]+)"')


def floor_of(path, families):
    """0-8 for the floors above, plus 10 inside a ui/ folder; None outside the libraries."""
    result = None
    if path.startswith("platform/"):
        result = 0
    elif path.startswith("framework/"):
        result = 1
    elif path.startswith("cx3kit/"):
        result = 2
    else:
        m = re.match(r"^source/([^/]+)/", path)
        if m:
            top = m.group(1)
            if top in ("USB", "Site", "Support", "Widgets", "Gauges"):
                result = 3
            elif top == "Agents":
                result = 4
            elif top in ("Documents", "Services", "HTTPServer"):
                result = 5
            elif top in families:
                result = 6
            elif top in ("Application", "PlugInSupport", "Desktop"):
                result = 7
            elif top == "ui":
                result = 8
    if result is not None and "/ui/" in "/" + path:
        result += 10
    return result


def folder_of(path):
    m = re.match(r"^source/([^/]+)/", path)
    if m:
        folder = "source/" + m.group(1)
        return folder + "/ui" if "/ui/" in "/" + path else folder
    if path.startswith("framework/ui/"):
        return "framework/ui"
    return path.split("/", 1)[0]


def list_files(source_dir):
    files = []
    for root in LIBRARY_ROOTS:
        for here, dirs, names in os.walk(os.path.join(source_dir, root)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(here, name), source_dir).replace(os.sep, "/"))
    return files


def commands_by_file(compile_commands, source_dir):
    with open(compile_commands, encoding="utf-8") as f:
        entries = json.load(f)
    commands = {}
    real_source = os.path.realpath(source_dir)
    for entry in entries:
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        if not path.startswith(real_source + os.sep):
            continue
        rel = os.path.relpath(path, real_source).replace(os.sep, "/")
        commands.setdefault(rel, compiler_and_flags(entry))
    return commands


def command_for(rel, commands):
    """A file's own compile command, or for a header that of a source in its folder or the nearest above."""
    if rel in commands:
        return commands[rel]
    folder = os.path.dirname(rel)
    while True:
        candidates = sorted(f for f in commands if os.path.dirname(f) == folder)
        if candidates:
            return commands[candidates[0]]
        if not folder:
            return None
        folder = os.path.dirname(folder)


def opened_includes(rel, source_dir, command):
    """Each (includer, included) pair of what the compiler opens when it reads `rel` alone, at every
    depth, all it opens, and its error."""
    compiler, flags = command
    extra = ["-fdirectives-only"] if is_gcc(compiler) else []
    path = os.path.join(source_dir, rel)
    args = [compiler] + flags + ["-E", "-H", "-w"] + extra + ["-o", os.devnull, "-x", "c++", path]
    done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, errors="replace")
    # -H lists each file opened with one dot a level; its includer is the last file listed one
    # level up. A header the file names that was already opened through another is not opened
    # (nor listed) again; its own includes were listed the first time, so they still count.
    pairs, reached, chain = [], [], [path]
    for line in done.stderr.splitlines():
        m = re.match(r"^(\.+) (.+)$", line)
        if not m:
            continue
        depth = len(m.group(1))
        if depth > len(chain):
            continue
        del chain[depth:]
        pairs.append((chain[depth - 1], m.group(2)))
        reached.append(m.group(2))
        chain.append(m.group(2))
    if done.returncode != 0:
        return pairs, reached, done.stderr.strip().splitlines()[:3]
    return pairs, reached, None


_gcc = {}


def is_gcc(compiler):
    if compiler not in _gcc:
        try:
            out = subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout
        except OSError:
            out = ""
        _gcc[compiler] = "clang" not in out.lower()
    return _gcc[compiler]


def moc_includes(rel, source_dir, roots):
    found = []
    here = os.path.dirname(rel)
    with open(os.path.join(source_dir, rel), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = MOC_INCLUDE.match(line)
            if not m:
                continue
            for base in [here] + list(roots):
                candidate = os.path.join(source_dir, base, m.group(1))
                if os.path.isfile(candidate):
                    found.append(candidate)
                    break
    return found


def to_tree_path(path, source_dir):
    real = os.path.realpath(path)
    real_source = os.path.realpath(source_dir)
    if not real.startswith(real_source + os.sep):
        return None
    return os.path.relpath(real, real_source).replace(os.sep, "/")


def rings(edges):
    """Every strongly connected set of two or more folders, with one ring through it."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]
    nodes = sorted(set(edges) | {t for targets in edges.values() for t in targets})

    def connect(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                connect(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in nodes:
        if v not in index:
            connect(v)
    result = []
    for component in found:
        members = set(component)
        start = component[0]
        # A shortest way back to the start inside the component.
        previous = {start: None}
        queue = [start]
        ring = None
        while queue and ring is None:
            v = queue.pop(0)
            for w in sorted(edges.get(v, ())):
                if w not in members:
                    continue
                if w == start:
                    ring = [v]
                    while previous[ring[-1]] is not None:
                        ring.append(previous[ring[-1]])
                    ring.reverse()
                    break
                if w not in previous:
                    previous[w] = v
                    queue.append(w)
        result.append(ring or component)
    return result


def check(source_dir, compile_commands, known_file, jobs):
    """`compile_commands`: the compile_commands.json of each build type to read the files with."""
    command_sets = [commands_by_file(database, source_dir) for database in compile_commands]
    files = [f for f in list_files(source_dir) if f != "source/main.cpp"]  # the program stands on every floor
    failures = []
    read = {rel: [] for rel in files}
    reached = {rel: [] for rel in files}

    def read_one(job):
        rel, build_type, commands = job
        command = command_for(rel, commands)
        if command is None:
            return rel, build_type, [], [], ["no compile command of its library covers it"]
        return (rel, build_type) + opened_includes(rel, source_dir, command)

    jobs_list = [(rel, number, commands) for number, commands in enumerate(command_sets) for rel in files]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for rel, build_type, pairs, everything, error in pool.map(read_one, jobs_list):
            where = f" (with the flags of {compile_commands[build_type]})" if len(command_sets) > 1 else ""
            if error:
                failures.append(f"{rel}: the compiler could not read it alone{where}: " + " / ".join(error))
            for includer, included in pairs:
                includer, included = to_tree_path(includer, source_dir), to_tree_path(included, source_dir)
                if includer and included and included not in read.setdefault(includer, []):
                    read[includer].append(included)
            reached[rel] += [p for p in (to_tree_path(i, source_dir) for i in everything) if p]

    flat_roots = ("source", "cx3kit", "framework", "framework/ui", "platform")
    for rel in files:
        for path in moc_includes(rel, source_dir, flat_roots):
            tree_path = to_tree_path(path, source_dir)
            if tree_path:
                read[rel].append(tree_path)

    # The station families are the folders whose agents the driver table includes: a new driver's
    # folder takes its floor with its row in source/Application/StationDrivers.cpp.
    families = set()
    for target in reached.get("source/Application/StationDrivers.cpp", []):
        m = re.match(r"^source/([^/]+)/", target)
        if m and floor_of(target, set()) is None:
            families.add(m.group(1))
    if not families:
        failures.append("source/Application/StationDrivers.cpp includes no station family's agent")

    known = set()
    if known_file and os.path.exists(known_file):
        with open(known_file, encoding="utf-8") as f:
            known = {line.strip() for line in f if " -> " in line and not line.startswith("#")}
    found_known = set()
    sibling_edges = {}
    examples = {}
    for rel in files:
        if floor_of(rel, families) is None:
            failures.append(f"{rel}: lies in no floor of the order; give its folder a place here (a station "
                            "family's folder gets its place from its row in source/Application/StationDrivers.cpp)")
    # Every file that includes another, whatever its name (a ".inc" fragment too), by what it opens.
    for rel in sorted(read):
        own = floor_of(rel, families)
        if own is None:
            continue
        own_folder = folder_of(rel)
        for target in read[rel]:
            theirs = floor_of(target, families)
            if theirs is None or target == rel:
                continue
            if theirs == own:
                their_folder = folder_of(target)
                if their_folder != own_folder:
                    sibling_edges.setdefault(own_folder, set()).add(their_folder)
                    examples.setdefault((own_folder, their_folder), f"{rel} -> {target}")
                continue
            if theirs < own:
                continue
            entry = f"{rel} -> {target}"
            if entry in known:
                found_known.add(entry)
            else:
                failures.append(f"{entry}: includes a header of a floor above its own")
    for ring in rings(sibling_edges):
        steps = [examples[(ring[i], ring[(i + 1) % len(ring)])] for i in range(len(ring))]
        failures.append(f"{' -> '.join(ring + [ring[0]])} stand on one floor and include each other in a ring ("
                        + "; ".join(steps) + "): one has to stand below the others")
    for entry in sorted(known - found_known):
        failures.append(f'known_upward_includes.txt: "{entry}" no longer holds, remove the line')
    return files, failures, len(found_known)


def self_test(work_dir):
    """The check on a small tree holding each way an include can hide from a reader of the text."""
    tree = {
        "source/Agents/Store.h": "#pragma once\n// the store\n",
        "source/Agents/Store.cpp": '#include "Agents/Store.h"\n#include "Plain.h"\n',
        "platform/Plain.h": "#pragma once\n// plain\n",
        # Each of these runs up to the agents' floor in a way a line-by-line reader misses.
        "cx3kit/Macro.h": '#pragma once\n#define STORE_HEADER "Agents/Store.h"\n#include STORE_HEADER\n',
        "cx3kit/Macro.cpp": '#include "Macro.h"\n',
        "platform/Split.h": '#pragma once\n#inc\\\nlude "Agents/Store.h"\n',
        "platform/Import.cpp": '#import "Macro.h"\n',
        "framework/Comment.h": '#pragma once\n/* the store */ #include "Agents/Store.h"\n',
        "framework/Comment.cpp": '#include "Comment.h"\n',
        # A fragment of another name holding the include, read only through its includer.
        "cx3kit/Fragment.inc": '#include "Agents/Store.h"\n',
        "cx3kit/Fragment.h": '#pragma once\n#include "Fragment.inc"\n',
        "cx3kit/Fragment.cpp": '#include "Fragment.h"\n',
        # A header whose upward include only its includer switches on.
        "framework/Switched.h": '#pragma once\n#ifdef WITH_STORE\n#include "Agents/Store.h"\n#endif\n',
        "framework/Switched.cpp": '#define WITH_STORE\n#include "Switched.h"\n',
        # An include only in a Release build.
        "platform/Released.cpp": '#ifdef NDEBUG\n#include "Agents/Store.h"\n#endif\n',
        # Three families of one floor in a ring.
        "source/Application/StationDrivers.cpp":
            '#include "Davis/DavisAgent.h"\n#include "RainWise/RainWiseAgent.h"\n#include "Kestrel/KestrelAgent.h"\n',
        "source/Davis/DavisAgent.h": '#pragma once\n#include "RainWise/RainWiseAgent.h"\n// davis\n',
        "source/Davis/DavisAgent.cpp": '#include "Davis/DavisAgent.h"\n',
        "source/RainWise/RainWiseAgent.h": '#pragma once\n#include "Kestrel/KestrelAgent.h"\n// rainwise\n',
        "source/RainWise/RainWiseAgent.cpp": '#include "RainWise/RainWiseAgent.h"\n',
        "source/Kestrel/KestrelAgent.h": '#pragma once\n// kestrel\n',
        "source/Kestrel/KestrelAgent.cpp": '#include "Kestrel/KestrelAgent.h"\n#include "Davis/DavisAgent.h"\n',
        # Two that are fine: a family below the application, and a ui header above its family.
        "source/Davis/ui/DavisView.h": '#pragma once\n#include "Davis/DavisAgent.h"\n',
        "source/Davis/ui/DavisView.cpp": '#include "Davis/ui/DavisView.h"\n',
    }
    os.makedirs(work_dir, exist_ok=True)
    root = tempfile.mkdtemp(prefix="layers-", dir=work_dir)
    for rel, text in tree.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    include_dirs = [f"-I{os.path.join(root, r)}" for r in ("source", "cx3kit", "framework", "platform")]
    compiler = os.environ.get("CXX", "c++")
    databases = []
    for build_type, flags in (("debug", ["-g"]), ("release", ["-O2", "-DNDEBUG"])):
        commands = [{"directory": root, "file": os.path.join(root, rel),
                     "arguments": [compiler] + include_dirs + flags + ["-std=c++20", "-c", os.path.join(root, rel)]}
                    for rel in tree if rel.endswith(".cpp")]
        databases.append(os.path.join(root, f"compile_commands-{build_type}.json"))
        with open(databases[-1], "w", encoding="utf-8") as f:
            json.dump(commands, f)
    _, failures, _ = check(root, databases, None, os.cpu_count() or 2)
    expected = [
        "cx3kit/Macro.h -> source/Agents/Store.h: includes a header of a floor above its own",
        "platform/Split.h -> source/Agents/Store.h: includes a header of a floor above its own",
        "platform/Import.cpp -> cx3kit/Macro.h: includes a header of a floor above its own",
        "framework/Comment.h -> source/Agents/Store.h: includes a header of a floor above its own",
        "cx3kit/Fragment.inc -> source/Agents/Store.h: includes a header of a floor above its own",
        "framework/Switched.h -> source/Agents/Store.h: includes a header of a floor above its own",
        "platform/Released.cpp -> source/Agents/Store.h: includes a header of a floor above its own",
        "source/Davis -> source/RainWise -> source/Kestrel -> source/Davis stand on one floor",
    ]
    missing = [e for e in expected if not any(f.startswith(e) for f in failures)]
    unexpected = [f for f in failures if not any(f.startswith(e) for e in expected)]
    for line in missing:
        print(f"the check missed: {line}")
    for line in unexpected:
        print(f"the check found what is not there: {line}")
    if missing or unexpected:
        return 1
    print(f"the check finds all {len(expected)} hidden includes and rings, and nothing else")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source")
    parser.add_argument("--compile-commands", action="append",
                        help="a build type's compile_commands.json; give it once for each build type")
    parser.add_argument("--self-test", metavar="WORKDIR")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()
    if options.self_test:
        return self_test(options.self_test)
    if not options.source or not options.compile_commands:
        parser.error("--source and --compile-commands are needed")
    known_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "known_upward_includes.txt")
    files, failures, debts = check(options.source, options.compile_commands, known_file, options.jobs)
    if failures:
        for failure in failures:
            print(failure)
        print(f"{len(failures)} includes break the order of the floors")
        return 1
    print(f"{len(files)} files include down the floors, as the compiler reads them ({debts} known upward includes left)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
