#!/usr/bin/env python3
"""Times whole builds of the generated namesake inputs beside their
distinct-name controls, on one worker:

  time_hostile_builds.py OSTREL_BUILD OUT_DIR [SCALE]

Writes the cases of gen_hostile_shapes.namesakes (Java: 9,000 classes in
three files; Python and Go: 27,000 files of one class; SCALE multiplies
both) under OUT_DIR, builds each with `OSTREL_BUILD --jobs 1 --mode build`
into a graph store of its own, and prints each case's CPU time (user and
system, in seconds) and each namesake case over its control (goal: at most
3), with the machine's load average before and after.
"""
import os
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_hostile_shapes  # noqa: E402


def cpu_of_build(binary, project):
    """The CPU seconds (user + system) of one build of `project`."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with tempfile.TemporaryDirectory() as store:
        env = dict(os.environ, TARVIK_OSTREL_DIR=store, TARVIK_OSTREL_NO_AUTOPRUNE="1")
        subprocess.run([binary, "--project-path", project, "--mode", "build", "--jobs", "1", "--json"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    if len(sys.argv) < 3 or sys.argv[1].startswith("-"):
        raise SystemExit(__doc__)
    binary, out = sys.argv[1], sys.argv[2]
    scale = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    cases = gen_hostile_shapes.namesakes(int(9000 * scale), int(27000 * scale))
    gen_hostile_shapes.write(out, cases)
    print("load before: %.2f %.2f %.2f" % os.getloadavg())
    cpu = {case: cpu_of_build(binary, os.path.join(out, case)) for case in cases}
    for case, seconds in cpu.items():
        print(f"{case:16} {seconds:8.2f} s")
    for lang in ("java", "py", "go"):
        print(f"namesakes_{lang} / distinct_{lang}: {cpu[f'namesakes_{lang}'] / cpu[f'distinct_{lang}']:.2f}")
    print("load after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
