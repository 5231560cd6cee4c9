"""Runs a ctest command and shows its output with the skipped tests summed up by module.

    python3 scripts/ctest_summary.py ctest --preset cuda -j 8

Every line of ctest's output is shown as it comes (a failure's output in full, the totals), but
for these: a skipped test's lines, in the progress and in the list of tests that did not run, are
counted by the test's module label (tests/README.md) and shown as one line per module at the end;
the "Start" lines of a parallel run are left out (each test's result line follows); and the dots
that pad a result line to the longest test name are cut to three. The exit status is ctest's.
"""
import collections
import json
import re
import subprocess
import sys

PROGRESS_SKIPPED = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*\*+Skipped")
PROGRESS_PADDING = re.compile(r"^(\s*\d+/\d+ Test\s+#\d+: .*?) \.{4,}")
STARTED = re.compile(r"^\s*Start\s+\d+: ")
NOT_RUN_HEADER = "The following tests did not run:"
NOT_RUN_SKIPPED = re.compile(r"^\s*\d+ - .* \(Skipped\)$")


def module_of_tests(command):
    """Each test's module label, from the same ctest command's own list of its tests."""
    listed = subprocess.run(command + ["--show-only=json-v1"], check=True, capture_output=True, text=True)
    modules = {}
    for test in json.loads(listed.stdout)["tests"]:
        labels = [label for p in test.get("properties", []) if p["name"] == "LABELS" for label in p["value"]]
        own = [label for label in labels if label != "nogpu"]
        modules[test["name"]] = (own or labels or ["no module"])[0]
    return modules


def main(command):
    modules = module_of_tests(command)
    skipped = collections.Counter()
    held_header = False  # the not-run list's header waits for an entry that is not a skip
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) as run:
        for line in run.stdout:
            progress = PROGRESS_SKIPPED.match(line)
            if progress:
                skipped[modules.get(progress.group(1), "no module")] += 1
                continue
            if STARTED.match(line):
                continue
            line = PROGRESS_PADDING.sub(r"\1 ...", line)
            if line.rstrip() == NOT_RUN_HEADER:
                held_header = True
                continue
            if NOT_RUN_SKIPPED.match(line.rstrip()):
                continue
            if held_header:  # the list ends at a blank line; shown only if something stays in it
                if line.strip():
                    print(NOT_RUN_HEADER)
                held_header = False
            print(line, end="", flush=True)
    for module, count in sorted(skipped.items()):
        print(f"skipped: {count} test{'s' if count > 1 else ''} of {module}")
    return run.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
