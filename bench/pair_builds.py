#!/usr/bin/env python3
"""Pairs two builders on the same repositories, one worker each:

  pair_builds.py [--together CPU] OLD_OSTREL_BUILD NEW_OSTREL_BUILD PAIRS PROJECT...

For each project it builds PAIRS times with each binary, alternating (old,
new, old, new, ...) so that both see the same load, and prints each side's
median CPU time (user and system, in seconds) and the median of the pairs'
ratios new/old with their range, and the machine's load average before and
after. A shared machine's load moves CPU time by more than the ratio does:
read the ratio. With --together, the two builds of a pair run at the same
time, both held to the one processor CPU, so they share its speed and its
neighbours' load moment by moment (on a virtual machine whose speed moves
from second to second, this narrows the pairs' range from tens of percent
to about one). Goal: a change costs a real repository's build no more than
the feature it adds (within 5% where it adds none).
"""
import os
import statistics
import subprocess
import sys
import tempfile


def start_build(binary, project, store, cpu=None):
    """One whole single-worker build of `project` into `store`, started; held
    to processor `cpu` when one is given."""
    env = dict(os.environ, TARVIK_OSTREL_DIR=store, TARVIK_OSTREL_NO_AUTOPRUNE="1")
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    return subprocess.Popen([binary, "--project-path", project, "--mode", "build", "--jobs", "1"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=pin)


def cpu_of(child, binary, project):
    """CPU seconds of a started build, once it has ended."""
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{project}: {binary} exited with {os.waitstatus_to_exitcode(status)}")
    return usage.ru_utime + usage.ru_stime


def cpu_of_build(binary, project):
    """CPU seconds of one whole build of `project` into a store of its own."""
    with tempfile.TemporaryDirectory() as store:
        return cpu_of(start_build(binary, project, store), binary, project)


def cpu_of_pair(old, new, project, cpu):
    """CPU seconds of the two builds of a pair, run at once on processor `cpu`."""
    with tempfile.TemporaryDirectory() as old_store, tempfile.TemporaryDirectory() as new_store:
        old_child = start_build(old, project, old_store, cpu)
        new_child = start_build(new, project, new_store, cpu)
        return cpu_of(old_child, old, project), cpu_of(new_child, new, project)


def main():
    args = sys.argv[1:]
    together = None
    if args[:1] == ["--together"] and len(args) > 1:
        together = int(args[1])
        args = args[2:]
    if len(args) < 4:
        raise SystemExit(__doc__)
    old, new, pairs, projects = args[0], args[1], int(args[2]), args[3:]
    print(f"load before: {os.getloadavg()[0]:.1f}")
    for project in projects:
        olds, news = [], []
        for _ in range(pairs):
            if together is None:
                olds.append(cpu_of_build(old, project))
                news.append(cpu_of_build(new, project))
            else:
                old_cpu, new_cpu = cpu_of_pair(old, new, project, together)
                olds.append(old_cpu)
                news.append(new_cpu)
        ratios = sorted(n / o for o, n in zip(olds, news))
        print(f"{os.path.basename(project.rstrip('/'))}: old {statistics.median(olds):.2f} s, "
              f"new {statistics.median(news):.2f} s, new/old {statistics.median(ratios):.3f} "
              f"[{ratios[0]:.3f}-{ratios[-1]:.3f}]")
    print(f"load after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
