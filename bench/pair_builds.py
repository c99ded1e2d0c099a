#!/usr/bin/env python3
"""Pairs two builders on the same repositories, one worker each:

  pair_builds.py OLD_OSTREL_BUILD NEW_OSTREL_BUILD PAIRS PROJECT...

For each project it builds PAIRS times with each binary, alternating (old,
new, old, new, ...) so that both see the same load, and prints each side's
median CPU time (user and system, in seconds) and the median of the pairs'
ratios new/old with their range, and the machine's load average before and
after. A shared machine's load moves CPU time by more than the ratio does:
read the ratio. Goal: a change costs a real repository's build no more than
the feature it adds (within 5% where it adds none).
"""
import os
import statistics
import subprocess
import sys
import tempfile


def cpu_of_build(binary, project):
    """CPU seconds of one whole build of `project` into a store of its own."""
    with tempfile.TemporaryDirectory() as store:
        env = dict(os.environ, TARVIK_OSTREL_DIR=store, TARVIK_OSTREL_NO_AUTOPRUNE="1")
        child = subprocess.Popen([binary, "--project-path", project, "--mode", "build", "--jobs", "1"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{project}: {binary} exited with {os.waitstatus_to_exitcode(status)}")
    return usage.ru_utime + usage.ru_stime


def main():
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    old, new, pairs, projects = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    print(f"load before: {os.getloadavg()[0]:.1f}")
    for project in projects:
        olds, news = [], []
        for _ in range(pairs):
            olds.append(cpu_of_build(old, project))
            news.append(cpu_of_build(new, project))
        ratios = sorted(n / o for o, n in zip(olds, news))
        print(f"{os.path.basename(project.rstrip('/'))}: old {statistics.median(olds):.2f} s, "
              f"new {statistics.median(news):.2f} s, new/old {statistics.median(ratios):.3f} "
              f"[{ratios[0]:.3f}-{ratios[-1]:.3f}]")
    print(f"load after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
