#!/usr/bin/env python3
"""Switches off, one at a time, the rules that guard the data and the program's safety, and tells
for each whether the tests that hold it notice.

The rules are listed in tests/mutations/*.txt, a block each:

    ## The rule, in one sentence
    file: path from the checkout's root
    find: text that occurs exactly once in that file (\\n for a line break, \\\\ for a backslash)
    replace: the text that breaks the rule (same escapes)
    program: the test program that holds it (test_source, test_ui, test_cx3kit, ...), or ctest
    tests: the gtest filter of the tests that must then fail (for ctest: a CTest -R pattern of the
           script tests, which run in the copy's build after a configure)
    build: (ctest only, optional) the targets those script tests need built

The script copies the checkout (its tracked files as they are now, changes included) into
build/mutations/tree, configures one build of that copy inside it as the test command does, and
builds each program named once. It then runs each rule's tests on the unchanged copy (a rule whose
tests fail already is reported as such and not counted), and for each rule alone: writes the
changed file, builds the program, runs the tests and puts the file back. A rule is killed when its
tests fail, crash or hang past the time-out; it survived when they all pass. A change that does not
build, or a "find" that is not in its file exactly once, is an error of the list and is reported.

    scripts/mutations.py                       # every list
    scripts/mutations.py tests/mutations/web-server.txt --match Host
    scripts/mutations.py --list                # the rules, without building

Run by hand, like scripts/fuzz.sh; CI does not run it. It prints a line per rule and a summary per
list and in all; it exits with 1 when a rule survived or the list has an error.
"""

import argparse
import dataclasses
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


@dataclasses.dataclass
class Mutation:
    list_file: pathlib.Path
    line: int
    rule: str
    fields: dict

    def where(self):
        return f"{self.list_file.relative_to(ROOT)}:{self.line}"


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt == "n":
                out.append("\n")
                i += 2
                continue
            if nxt == "t":
                out.append("\t")
                i += 2
                continue
            if nxt == "\\":
                out.append("\\")
                i += 2
                continue
        out.append(c)
        i += 1
    return "".join(out)


KEYS = ("file", "find", "replace", "program", "tests")
OPTIONAL_KEYS = ("build",)  # for ctest: the targets a script test needs built


def parse(list_file):
    mutations, errors = [], []
    current = None
    for number, raw in enumerate(list_file.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.rstrip("\n")
        if line.startswith("## "):
            current = Mutation(list_file, number, line[3:].strip(), {})
            mutations.append(current)
            continue
        if not line.strip() or (line.startswith("#") and not line.startswith("## ")):
            continue
        if current is None:
            errors.append(f"{list_file.relative_to(ROOT)}:{number}: a key outside a rule")
            continue
        key, sep, value = line.partition(":")
        key = key.strip()
        if not sep or key not in KEYS + OPTIONAL_KEYS:
            errors.append(f"{current.where()}: line {number} is not one of {', '.join(KEYS + OPTIONAL_KEYS)}")
            continue
        if key in current.fields:
            errors.append(f"{current.where()}: '{key}' given twice")
            continue
        value = value[1:] if value.startswith(" ") else value
        current.fields[key] = unescape(value) if key in ("find", "replace") else value.strip()
    for mutation in mutations:
        missing = [key for key in KEYS if key not in mutation.fields]
        if missing:
            errors.append(f"{mutation.where()}: '{mutation.rule}' lacks {', '.join(missing)}")
    return [m for m in mutations if all(k in m.fields for k in KEYS)], errors


def copy_tree(destination):
    """The tracked files as they are in the checkout now (so a list can be tried before a commit)."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            cwd=ROOT, check=True, capture_output=True).stdout.split(b"\0")
    wanted = set()
    for name in listed:
        if not name:
            continue
        relative = os.fsdecode(name)
        if relative.startswith("build/"):
            continue
        wanted.add(relative)
        source = ROOT / relative
        target = destination / relative
        if not source.exists() and not source.is_symlink():
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        # Keep an unchanged file's time, so that an incremental build of the copy rebuilds only
        # what changed since the last run.
        if target.exists() and not target.is_symlink() and not source.is_symlink():
            if target.stat().st_size == source.stat().st_size and target.read_bytes() == source.read_bytes():
                continue
        if target.is_symlink() or target.exists():
            target.unlink()
        if source.is_symlink():
            os.symlink(os.readlink(source), target)
        else:
            # A changed file takes the time of the copy, not its own: an older time would let the
            # build keep what it compiled from the file there before (a mutant a stopped run left).
            shutil.copyfile(source, target)
            shutil.copymode(source, target)
    # Files the checkout no longer has go from the copy too (its build folder stays).
    for folder, subfolders, files in os.walk(destination):
        here = pathlib.Path(folder)
        if here == destination:
            subfolders[:] = [name for name in subfolders if name != "build"]
        for name in files:
            path = here / name
            if path.relative_to(destination).as_posix() not in wanted:
                path.unlink()


def run(command, cwd, log, timeout=None, env=None):
    with open(log, "ab") as out:
        out.write(("\n$ " + " ".join(command) + "\n").encode())
        out.flush()
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=timeout, env=env).returncode
        except subprocess.TimeoutExpired:
            return None


class Build:
    def __init__(self, work, jobs, sanitize, log):
        self.tree = work / "tree"
        # Inside the copy, where a checkout keeps its build: the compiler sees the same relative
        # paths as in the checkout, so a compiler cache serves both.
        self.build = self.tree / "build" / "debug"
        self.jobs = jobs
        self.sanitize = sanitize
        self.log = log

    def configure(self):
        env = dict(os.environ)
        if shutil.which("ccache"):
            env.setdefault("CMAKE_CXX_COMPILER_LAUNCHER", "ccache")
            env.setdefault("CMAKE_C_COMPILER_LAUNCHER", "ccache")
        command = ["cmake", "-S", str(self.tree), "-B", str(self.build), "-G", "Ninja",
                   "-DCMAKE_BUILD_TYPE=Debug", f"-DCIRROLUX_SANITIZE={'ON' if self.sanitize else 'OFF'}",
                   "-DCIRROLUX_BUILD_BENCH=ON", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"]
        # Each mutant relinks its test program; lld does that several times faster than ld.
        if shutil.which("ld.lld"):
            command += [f"-DCMAKE_{kind}_LINKER_FLAGS=-fuse-ld=lld" for kind in ("EXE", "SHARED", "MODULE")]
        return run(command, ROOT, self.log, env=env) == 0

    def make(self, program, needs=""):
        if program == "ctest":
            # A script test reads the tree itself; the build's files it needs come from a configure
            # and the targets it names.
            return self.configure() and all(self.make(target) for target in needs.split())
        return run(["cmake", "--build", str(self.build), "-j", str(self.jobs), "--target", program],
                   ROOT, self.log) == 0

    def test(self, program, tests, timeout):
        binary = self.build / "bin" / program
        env = dict(os.environ)
        home = tempfile.mkdtemp(prefix="cirrolux-mutation-")
        try:
            env.update({
                "QT_QPA_PLATFORM": "offscreen",
                "CIRROLUX_SOURCE_DIR": str(self.tree),
                "CIRROLUX_BUILD_DIR": str(self.build),
                "CIRROLUX_SPEECH_ENGINE": "none",
                "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1",
                "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
                "HOME": home, "TMPDIR": home,
                "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
                "XDG_CACHE_HOME": f"{home}/cache", "XDG_RUNTIME_DIR": f"{home}/runtime",
            })
            for name in ("config", "data", "cache", "runtime"):
                os.makedirs(f"{home}/{name}", mode=0o700, exist_ok=True)
            env.pop("DISPLAY", None)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            if program == "ctest":
                return self.ctest(tests, timeout, env)
            listed = subprocess.run([str(binary), f"--gtest_filter={tests}", "--gtest_list_tests"],
                                    capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
            count = sum(1 for line in listed.stdout.splitlines() if line.startswith("  "))
            if count == 0:
                return "none", 0
            code = run([str(binary), f"--gtest_filter={tests}"], ROOT, self.log, timeout=timeout, env=env)
            if code is None:
                return "hung", count
            return ("passed" if code == 0 else "failed"), count
        finally:
            shutil.rmtree(home, ignore_errors=True)


    def ctest(self, pattern, timeout, env):
        listed = subprocess.run(["ctest", "-N", "-R", pattern], cwd=self.build, capture_output=True, text=True,
                                env=env, stdin=subprocess.DEVNULL)
        count = sum(1 for line in listed.stdout.splitlines() if re.match(r"\s*Test\s+#", line))
        if count == 0:
            return "none", 0
        code = run(["ctest", "-R", pattern, "--output-on-failure", "--timeout", str(timeout)], self.build, self.log,
                   timeout=timeout + 60, env=env)
        if code is None:
            return "hung", count
        return ("passed" if code == 0 else "failed"), count


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("lists", nargs="*", type=pathlib.Path, help="lists to run (default: tests/mutations/*.txt)")
    parser.add_argument("--match", help="only the rules whose sentence holds this text")
    parser.add_argument("--list", action="store_true", help="print the rules and check the lists, build nothing")
    parser.add_argument("--work", type=pathlib.Path, default=ROOT / "build" / "mutations")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--timeout", type=int, default=900, help="seconds a mutant's tests may run (a hang is a kill)")
    parser.add_argument("--no-sanitize", action="store_true", help="build the copy without the sanitizers")
    args = parser.parse_args()
    # Stopped from outside, the run still puts back the file it changed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    lists = [p if p.is_absolute() else (pathlib.Path.cwd() / p) for p in args.lists] or \
        sorted((ROOT / "tests" / "mutations").glob("*.txt"))
    lists = [p.resolve() for p in lists]
    mutations, errors = [], []
    for list_file in lists:
        found, wrong = parse(list_file)
        mutations += found
        errors += wrong
    if args.match:
        mutations = [m for m in mutations if args.match.lower() in m.rule.lower()]

    # A "find" must name one place, in the checkout as it is: checked before anything is built.
    for mutation in mutations:
        path = ROOT / mutation.fields["file"]
        if not path.is_file():
            errors.append(f"{mutation.where()}: no file {mutation.fields['file']}")
            mutation.fields["bad"] = True
            continue
        times = path.read_text(encoding="utf-8").count(mutation.fields["find"])
        if times != 1:
            errors.append(f"{mutation.where()}: '{mutation.rule}': the text to find occurs {times} times "
                          f"in {mutation.fields['file']}")
            mutation.fields["bad"] = True
    mutations = [m for m in mutations if not m.fields.get("bad")]

    if args.list:
        for mutation in mutations:
            print(f"{mutation.where()}  {mutation.rule}  [{mutation.fields['program']}: {mutation.fields['tests']}]")
        for error in errors:
            print(f"error: {error}", file=sys.stderr)
        return 1 if errors else 0

    work = args.work.resolve()
    work.mkdir(parents=True, exist_ok=True)
    log = work / "mutations.log"
    log.write_text("")
    print(f"copying the checkout into {work / 'tree'} (log: {log})", flush=True)
    copy_tree(work / "tree")
    build = Build(work, args.jobs, not args.no_sanitize, log)
    if not build.configure():
        print("the copy does not configure; see the log", file=sys.stderr)
        return 2
    for program, needs in sorted({(m.fields["program"], m.fields.get("build", "")) for m in mutations}):
        print(f"building {program} {needs}".rstrip(), flush=True)
        if not build.make(program, needs):
            print(f"{program} does not build unchanged; see the log", file=sys.stderr)
            return 2

    # Every rule's tests on the unchanged copy first, while its programs are built from it.
    baselines = {}  # (program, filter) -> (outcome, number of tests) on the unchanged copy
    for mutation in mutations:
        key = (mutation.fields["program"], mutation.fields["tests"])
        if key not in baselines:
            baselines[key] = build.test(key[0], key[1], args.timeout)

    results = {}  # list file -> counts
    for mutation in mutations:
        counts = results.setdefault(mutation.list_file, {"killed": 0, "survived": 0, "baseline": 0, "error": 0})
        fields = mutation.fields
        started = time.monotonic()
        baseline, count = baselines[(fields["program"], fields["tests"])]
        if baseline != "passed":
            what = "no test matches the filter" if baseline == "none" else f"the tests {baseline} unchanged"
            print(f"BASELINE  {mutation.where()}  {mutation.rule}: {what}", flush=True)
            counts["baseline" if baseline != "none" else "error"] += 1
            if baseline == "none":
                errors.append(f"{mutation.where()}: no test matches {fields['tests']}")
            continue
        path = build.tree / fields["file"]
        original = path.read_bytes()
        try:
            text = original.decode("utf-8")
            path.write_text(text.replace(fields["find"], fields["replace"], 1), encoding="utf-8")
            if not build.make(fields["program"], fields.get("build", "")):
                print(f"ERROR     {mutation.where()}  {mutation.rule}: the change does not build", flush=True)
                errors.append(f"{mutation.where()}: the change does not build")
                counts["error"] += 1
                continue
            outcome, _ = build.test(fields["program"], fields["tests"], args.timeout)
        finally:
            path.write_bytes(original)
            # A time later than the mutant's, so the next build compiles the original again.
            now = time.time()
            os.utime(path, (now, now))
        verdict = "survived" if outcome == "passed" else "killed"
        counts[verdict] += 1
        seconds = time.monotonic() - started
        extra = " (hung)" if outcome == "hung" else ""
        print(f"{verdict.upper():9} {mutation.where()}  {mutation.rule}  [{count} tests, {seconds:.0f} s]{extra}",
              flush=True)
    # Leave the copy's programs built from the unchanged tree.
    for program, needs in sorted({(m.fields["program"], m.fields.get("build", "")) for m in mutations}):
        build.make(program, needs)

    print()
    total = {"killed": 0, "survived": 0, "baseline": 0, "error": 0}
    for list_file, counts in results.items():
        judged = counts["killed"] + counts["survived"]
        share = f"{100 * counts['killed'] / judged:.0f} %" if judged else "-"
        print(f"{list_file.relative_to(ROOT)}: {counts['killed']} of {judged} killed ({share})"
              + (f", {counts['baseline']} failing unchanged" if counts["baseline"] else "")
              + (f", {counts['error']} errors" if counts["error"] else ""))
        for key in total:
            total[key] += counts[key]
    judged = total["killed"] + total["survived"]
    share = f"{100 * total['killed'] / judged:.0f} %" if judged else "-"
    print(f"all: {total['killed']} of {judged} killed ({share})")
    for error in errors:
        print(f"error: {error}", file=sys.stderr)
    return 1 if total["survived"] or errors or total["baseline"] else 0


if __name__ == "__main__":
    sys.exit(main())
