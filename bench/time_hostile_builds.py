#!/usr/bin/env python3
"""Times whole builds of the generated namesake inputs beside their
distinct-name controls, on one worker:

  time_hostile_builds.py OSTREL_BUILD OUT_DIR [SCALE]
  time_hostile_builds.py --shapes OSTREL_BUILD OUT_DIR [SCALE] [--against BASE_BUILD] [CASE...]

Writes the cases of gen_hostile_shapes.namesakes (Java: 9,000 classes in
three files; Python and Go: 27,000 files of one class; SCALE multiplies
both) under OUT_DIR, builds each with `OSTREL_BUILD --jobs 1 --mode build`
into a graph store of its own, and prints each case's CPU time (user and
system, in seconds) and each namesake case over its control (goal: at most
3), with the machine's load average before and after.

With --shapes, builds the cases of gen_hostile_shapes.overloads_and_scopes
(all, or those named; the unclosed_headers cases too when named) instead and prints each one's CPU time and peak
memory, beside those of BASE_BUILD run on the same input just before when
--against names one (goal: a few seconds and 200 MB each, never worse than
the base).
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_hostile_shapes  # noqa: E402


def measure_build(binary, project):
    """The CPU seconds (user + system) and peak resident MB of one build of
    `project`."""
    with tempfile.TemporaryDirectory() as store:
        env = dict(os.environ, TARVIK_OSTREL_DIR=store, TARVIK_OSTREL_NO_AUTOPRUNE="1")
        child = subprocess.Popen([binary, "--project-path", project, "--mode", "build", "--jobs", "1", "--json"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            raise SystemExit(f"{binary} failed on {project} (status {status})")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def cpu_of_build(binary, project):
    """The CPU seconds (user + system) of one build of `project`."""
    return measure_build(binary, project)[0]


def git_project(path):
    """Makes `path` a git repository of its files, as builds need."""
    if os.path.isdir(os.path.join(path, ".git")):
        return
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run(["git", "init", "-q", path], **quiet)
    subprocess.run(["git", "-C", path, "add", "-A"], **quiet)
    subprocess.run(["git", "-C", path, "-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-qm",
                    "shape"], **quiet)


def time_shapes(args):
    """The --shapes mode: each case's CPU and peak memory, beside the base's."""
    base = None
    if "--against" in args:
        at = args.index("--against")
        base = args[at + 1]
        del args[at:at + 2]
    binary, out = args[0], args[1]
    scale = float(args[2]) if len(args) > 2 and not args[2].isidentifier() else 1.0
    named = [a for a in args[2:] if a.isidentifier()]
    cases = gen_hostile_shapes.overloads_and_scopes(scale)
    if named:
        # The files of unclosed type headers (1 MiB, scaled) are timed only
        # when named: time_unclosed_builds.py times them all.
        cases.update(gen_hostile_shapes.unclosed_headers(int((1 << 20) * scale)))
        cases = {case: files for case, files in cases.items() if case in named}
    gen_hostile_shapes.write(out, cases)
    print("load before: %.2f %.2f %.2f" % os.getloadavg())
    for case in cases:
        project = os.path.join(out, case)
        git_project(project)
        row = f"{case:26}"
        if base:
            seconds, mb = measure_build(base, project)
            row += f" base {seconds:8.2f} s {mb:7.0f} MB  "
        seconds, mb = measure_build(binary, project)
        print(row + f" {seconds:8.2f} s {mb:7.0f} MB", flush=True)
    print("load after: %.2f %.2f %.2f" % os.getloadavg())


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--shapes":
        return time_shapes(sys.argv[2:])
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
