#!/usr/bin/env python3
"""Times whole builds of files the grammars' error recovery is slowest on
(gen_hostile_shapes.unclosed_headers: type headers left open side by side,
one file per language, 1 MiB by default), on one worker:

  time_unclosed_builds.py OSTREL_BUILD OUT_DIR [BYTES]

Prints each case's CPU time (user and system, in seconds) and peak resident
memory, and whether its parse was cut, with the machine's load average
before and after. Goal: each build at most a few seconds (a parse of 1 MiB
may take 2 s of CPU), growing with BYTES, not faster.
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_hostile_shapes  # noqa: E402


def build(binary, project):
    """CPU seconds, peak RSS in MiB and the parse phase's warnings of one
    build of `project`."""
    with tempfile.TemporaryDirectory() as store:
        env = dict(os.environ, TARVIK_OSTREL_DIR=store, TARVIK_OSTREL_NO_AUTOPRUNE="1")
        child = subprocess.Popen([binary, "--project-path", project, "--mode", "build", "--jobs", "1", "--json"],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{project}: ostrel-build exited with {child.returncode}")
    phases = json.loads(out)["phases"]
    warnings = [w for p in phases if p["name"] == "parse_and_store" for w in p["warnings"]]
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, warnings


def main():
    if len(sys.argv) < 3 or sys.argv[1].startswith("-"):
        raise SystemExit(__doc__)
    binary, out = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 1 << 20
    cases = gen_hostile_shapes.unclosed_headers(size)
    gen_hostile_shapes.write(out, cases)
    print("load before: %.2f %.2f %.2f" % os.getloadavg())
    for case in cases:
        cpu, rss, warnings = build(binary, os.path.join(out, case))
        cut = "cut" if any("time limit" in w for w in warnings) else "parsed"
        print(f"{case:14} {cpu:7.2f} s {rss:7.1f} MiB  {cut}")
    print("load after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
