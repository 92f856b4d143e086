#!/usr/bin/env python3
# Lists every skipped test of a ctest run with its reason, from the JUnit
# file that `ctest --output-junit` wrote: skips ctest counted (a skip code,
# a GoogleTest skip of a discovered test) and GoogleTest skips inside a test
# that runs a whole test program (the wine image tests), which ctest counts
# as passed. Under CI=true, a skip whose reason matches none of the ALLOWED
# regular expressions fails.
# Usage: skips.py JUNIT_FILE [ALLOWED...]
import os
import re
import sys
import xml.etree.ElementTree as ET

# GoogleTest prints "FILE:LINE: Skipped", the reason's lines, then
# "[  SKIPPED ] NAME (N ms)".
GTEST_SKIP = re.compile(r"^.*:\d+: Skipped\n(.*?)^\[  SKIPPED \] (\S+) \(", re.M | re.S)


def skips_of(case):
    out = (case.findtext("system-out") or "").replace("\r\n", "\n")
    found = [(m.group(2), " ".join(m.group(1).split()) or "(no reason given)")
             for m in GTEST_SKIP.finditer(out)]
    if found or case.get("status") != "notrun":
        return [(case.get("name") + (": " + test if test != case.get("name") else ""), why)
                for test, why in found]
    # Skipped by ctest with no GoogleTest record: a script's skip code, with
    # its reason as the last line it printed.
    lines = [line.strip() for line in out.splitlines() if line.strip()]
    marker = case.find("skipped")
    why = lines[-1] if lines else marker.get("message", "") if marker is not None else ""
    return [(case.get("name"), why or "(no reason given)")]


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: skips.py JUNIT_FILE [ALLOWED...]")
    allowed = [re.compile(a) for a in sys.argv[2:]]
    skipped = [s for case in ET.parse(sys.argv[1]).getroot().iter("testcase")
               for s in skips_of(case)]
    in_ci = os.environ.get("CI") == "true"
    refused = 0
    if skipped:
        print(f"Skipped tests ({len(skipped)}), with their reasons:")
    for name, why in skipped:
        ok = any(a.search(why) for a in allowed)
        refused += in_ci and not ok
        mark = "  (not allowed under CI)" if in_ci and not ok else ""
        print(f"  {name}: {why}{mark}")
    if refused:
        sys.exit(f"{refused} skip(s) not on the allow-list of .ci/run, with CI=true")


main()
