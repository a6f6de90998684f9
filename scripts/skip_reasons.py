#!/usr/bin/env python3
"""Lists the tests of a CTest run that were skipped, each with the reason it gave.

  scripts/skip_reasons.py JUNIT_FILE

JUNIT_FILE is what `ctest --output-junit` wrote. A GoogleTest test's reason is the message of its
GTEST_SKIP() (the lines between "Skipped" and its "[  SKIPPED ]" line); another test's is the last
line it printed. Prints "name: reason" for each, after a heading, and nothing when none was skipped.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIP = re.compile(r"^.*: Skipped\n(.*?)^\[  SKIPPED \] ", re.MULTILINE | re.DOTALL)


def reason(output):
    found = GTEST_SKIP.search(output)
    if found:
        text = found.group(1)
    else:
        lines = [line for line in output.splitlines() if line.strip()]
        text = lines[-1] if lines else ""
    text = " ".join(line.strip() for line in text.splitlines() if line.strip())
    return text or "(no reason given)"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        root = ElementTree.parse(sys.argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"{sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    skipped = []
    for case in root.iter("testcase"):
        if case.find("skipped") is None:
            continue
        output = case.findtext("system-out") or ""
        skipped.append((case.get("name", "?"), reason(output)))
    if skipped:
        print(f"Skipped ({len(skipped)}), with their reasons:")
        for name, why in sorted(skipped):
            print(f"  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
