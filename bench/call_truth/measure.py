#!/usr/bin/env python3
"""Grade the calls edges of ostrel-build against a type checker's call pairs.

    python3 bench/call_truth/measure.py <repo> <ostrel-build> [<label>=<ostrel-build> ...]
            [--lang ts|py] [--python INTERPRETER] [--samples N] [--json out.json]

<repo> is a git repository of TypeScript (graded against the TypeScript
compiler's checker, ts_truth.js) or Python (graded against pyright's call
hierarchy, py_truth.py); make_repos.sh lays out the ones measured so far
(rxjs's TypeScript sources, flask, requests). For Python, --python names an
interpreter holding the repository's dependencies (Debian's python3-click,
-werkzeug, -jinja2, -itsdangerous for flask; -urllib3, -idna,
-charset-normalizer, -certifi for requests) so pyright can type more
receivers; without it, calls on values of third-party types go unresolved
and count against precision. Each binary indexes the repository into a private
data directory; its calls edges are compared with the checker's pairs, and one
short table is printed with a row per binary and confidence floor, then sample
false pairs and misses, then the pairs that changed between the first binary
and each later one.

The checkers come from npm (`typescript`, `pyright`), installed on first use
into a cache directory ($OSTREL_TRUTH_CACHE, else $XDG_CACHE_HOME/ostrel-call-truth,
else /tmp/ostrel-call-truth) with `npm install`; the checker's pairs are cached
there per repository commit. Needs node, npm and git on PATH. This is a
measurement, not a test: it needs the npm registry the first time and is
never run by the test suite.

What is compared. A pair is (caller definition, callee definition), each
named by file, start line and name. Both sides work at the granularity of
named definitions: the graph's anonymous functions (callbacks) give their
calls to the nearest named definition enclosing them, as the checker side
does. Calls made outside any function (module level) are not graded.
- precision = |ours & truth| / |ours whose caller is a definition the checker
  walked and whose callee is a definition the checker knows| (callees are the
  graph's own nodes, so always project code); pairs whose callee the checker
  has no definition for (a lambda bound to a local, a function assigned to
  an attribute) cannot be judged and are counted apart ("unjdg");
- recall = |ours & truth| / |truth|; "recall*" divides by the truth pairs
  whose both ends are nodes of the graph, leaving aside definitions the
  extractor does not store.
The answers' floor is 0.5 (the callers and callees tools); "all" takes every
stored calls edge. Constructions count as calls on both sides: `C()` and
`new C()` reach the class (in JavaScript and TypeScript the graph records
`new C()` as a uses edge of the class, taken here); the "-new" row leaves
every pair whose callee is a class out of both sides.
"""

import argparse
import hashlib
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
ANSWER_FLOOR = 0.5
NPM_PACKAGES = ["typescript@5.9.3", "pyright@1.1.407"]


def cache_dir():
    """The directory holding the npm checkers and the cached truth files."""
    if os.environ.get("OSTREL_TRUTH_CACHE"):
        return Path(os.environ["OSTREL_TRUTH_CACHE"])
    base = os.environ.get("XDG_CACHE_HOME") or "/tmp"
    name = "ostrel-call-truth"
    return Path(base) / name


def ensure_checkers(cache):
    """Install the checkers into the cache once; returns their node_modules."""
    modules = cache / "npm" / "node_modules"
    if all((modules / p.split("@")[0]).is_dir() for p in NPM_PACKAGES):
        return modules
    (cache / "npm").mkdir(parents=True, exist_ok=True)
    package = cache / "npm" / "package.json"
    if not package.exists():
        package.write_text('{"name": "ostrel-call-truth", "private": true}\n')
    print(f"installing {' '.join(NPM_PACKAGES)} into {cache / 'npm'}", file=sys.stderr)
    subprocess.run(["npm", "install", "--ignore-scripts", "--no-audit", "--no-fund", *NPM_PACKAGES],
                   cwd=cache / "npm", check=True, stdout=sys.stderr)
    return modules


def git_head(repo):
    return subprocess.run(["git", "-C", str(repo), "rev-parse", "HEAD"], check=True, capture_output=True,
                          text=True).stdout.strip()


def guess_lang(repo):
    """ts or py: the language with more tracked files."""
    listed = subprocess.run(["git", "-C", str(repo), "ls-files"], check=True, capture_output=True,
                            text=True).stdout.split("\n")
    ts = sum(1 for f in listed if f.endswith((".ts", ".tsx")) and not f.endswith(".d.ts"))
    py = sum(1 for f in listed if f.endswith(".py"))
    return "ts" if ts >= py else "py"


def script_digest(lang):
    name = "ts_truth.js" if lang == "ts" else "py_truth.py"
    return hashlib.sha256((HERE / name).read_bytes()).hexdigest()[:12]


def load_truth(repo, lang, cache, python):
    """The checker's pairs for the repository's HEAD, computed once and cached."""
    env_tag = hashlib.sha256(str(python).encode()).hexdigest()[:8] if python else "bare"
    out = cache / "truth" / f"{repo.name}-{git_head(repo)[:12]}-{lang}-{script_digest(lang)}-{env_tag}.json"
    if not out.exists():
        modules = ensure_checkers(cache)
        out.parent.mkdir(parents=True, exist_ok=True)
        partial = out.with_suffix(".part")
        if lang == "ts":
            cmd = ["node", str(HERE / "ts_truth.js"), str(modules / "typescript"), str(repo), str(partial)]
        else:
            cmd = [sys.executable, str(HERE / "py_truth.py"), str(modules / "pyright"), str(repo), str(partial)]
            cmd += [str(python)] if python else []
        subprocess.run(cmd, check=True)
        partial.rename(out)
    return json.loads(out.read_text())


def build_graph(binary, repo, workdir):
    """Index the repository with one binary into a private data dir; returns the graph's path."""
    data = Path(tempfile.mkdtemp(prefix="data-", dir=workdir))
    env = dict(os.environ, XDG_DATA_HOME=str(data), TARVIK_OSTREL_NO_AUTOPRUNE="1")
    run = subprocess.run([str(binary), "--project-path", str(repo), "--mode", "build", "--json", "--jobs", "3"],
                         env=env, check=True, capture_output=True, text=True)
    return Path(json.loads(run.stdout)["db_path"])


class Ours:
    """The graph's calls edges, with callers lifted out of anonymous functions."""

    def __init__(self, db, lang):
        con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        self.nodes = {}
        self.functions = defaultdict(list)
        for nid, name, ntype, path, line, end in con.execute(
                "SELECT id, name, node_type, file_path, line_start, line_end FROM graph_nodes"):
            self.nodes[nid] = {"id": nid, "name": name, "type": ntype, "file": path, "line": line, "end": end}
            if ntype in ("function", "method") and "<anon" not in nid and line is not None and end is not None:
                self.functions[path].append(self.nodes[nid])
        self.edges = []
        # In JavaScript and TypeScript the graph records `new C()` as a uses edge of the class.
        kinds = ("calls", "uses") if lang == "ts" else ("calls",)
        for src, dst, conf, line, kind in con.execute(
                "SELECT from_id, to_id, confidence, line, edge_type FROM graph_edges WHERE edge_type IN (?, ?)",
                (kinds[0], kinds[-1])):
            caller = self.named(src)
            if kind == "uses" and self.nodes.get(dst, {}).get("type") != "class":
                continue
            if caller is not None:
                self.edges.append((caller, dst, conf if conf is not None else 1.0, line))
        self.declined = defaultdict(list)
        for src, target, line, reason in con.execute(
                "SELECT from_id, target_text, line, reason FROM declined_call_sites"):
            caller = self.named(src)
            if caller is not None:
                self.declined[(self.nodes[caller]["file"], line)].append(f"{target}: {reason}")
        con.close()

    def named(self, nid):
        """The named definition a caller stands for: an anonymous function gives way to the
        innermost named function whose lines hold it (found by lines, since the id's prefix
        can name a namesake elsewhere in the file); module-level code and files have none."""
        node = self.nodes.get(nid)
        if node is None or node["type"] == "file":
            return None
        if "<anon" not in nid:
            return nid
        holders = [f for f in self.functions[node["file"]] if f["line"] <= node["line"] <= f["end"]]
        return max(holders, key=lambda f: (f["line"], -f["end"]))["id"] if holders else None


def map_definitions(defs, ours):
    """Truth definition index -> graph node id: same file, the node's start line within the
    definition's first lines (decorators, `export`), the same name where one matches."""
    by_file = defaultdict(list)
    for node in ours.nodes.values():
        if node["type"] != "file" and "<anon" not in node["id"] and node["line"] is not None:
            by_file[node["file"]].append(node)
    mapping, back = {}, {}
    for i, d in enumerate(defs):
        near = [n for n in by_file.get(d["file"], []) if d["line"] <= n["line"] <= d["name_line"]]
        same = [n for n in near if n["name"] == d["name"]]
        pick = same or (near if len(near) == 1 else [])
        if pick:
            mapping[i] = pick[0]["id"]
            back.setdefault(pick[0]["id"], i)
    return mapping, back


def label_def(d):
    owner = f"{d['owner']}." if d.get("owner") else ""
    return f"{d['file']}:{d['line']} {owner}{d['name']}"


def label_node(n):
    return f"{n['file']}:{n['line']} {n['name']}"


class Grade:
    """One binary's calls graded against the truth at one confidence floor."""

    def __init__(self, truth, ours, mapping, back, floor, construction=True):
        self.truth, self.ours, self.floor = truth, ours, floor
        self.name = ("all" if floor == 0.0 else f"{floor:.1f}") + ("" if construction else " -new")
        defs = truth["defs"]
        callers = set(truth.get("callers", range(len(defs))))
        self.truth_pairs = {(p["from"], p["to"]): p["line"] for p in truth["pairs"]
                            if construction or not is_class(defs[p["to"]])}
        self.ours_pairs = {}
        for caller, callee, conf, line in ours.edges:
            if conf < floor - 1e-6 or not (construction or ours.nodes[callee]["type"] != "class"):
                continue
            key = (caller, callee)
            if key not in self.ours_pairs or self.ours_pairs[key][0] < conf:
                self.ours_pairs[key] = (conf, line)
        self.graded, self.unjudged = {}, []
        for (caller, callee), (conf, line) in self.ours_pairs.items():
            ci = back.get(caller)
            if ci is None or ci not in callers:
                continue
            if back.get(callee) is None:
                self.unjudged.append((caller, callee))
                continue
            self.graded[(caller, callee)] = (conf, line, (ci, back.get(callee)))
        self.hits = {k for k, (_, _, t) in self.graded.items() if t in self.truth_pairs}
        hit_truth = {self.graded[k][2] for k in self.hits}
        self.misses = [t for t in self.truth_pairs if t not in hit_truth]
        self.false = [k for k in self.graded if k not in self.hits]
        graphable = [t for t in self.truth_pairs if t[0] in mapping and t[1] in mapping]
        self.row = {
            "floor": self.name,
            "ours": len(self.ours_pairs),
            "graded": len(self.graded),
            "unjudged": len(self.unjudged),
            "truth": len(self.truth_pairs),
            "graphable": len(graphable),
            "hits": len(hit_truth),
            "precision": len(self.hits) / len(self.graded) if self.graded else 0.0,
            "recall": len(hit_truth) / len(self.truth_pairs) if self.truth_pairs else 0.0,
            "recall_graphable": len(hit_truth) / len(graphable) if graphable else 0.0,
        }


def is_class(d):
    return d["kind"] in ("class", "ClassDeclaration")


def pick(items, n):
    """n items spread evenly over the sorted list, so samples are stable and varied."""
    items = sorted(items)
    if len(items) <= n:
        return items
    return [items[i * len(items) // n] for i in range(n)]


def false_note(grade, key, mapping):
    """Why a graph pair is false, as far as the truth tells: what the checker resolves there."""
    defs = grade.truth["defs"]
    caller, callee = key
    ci, ti = grade.graded[key][2]
    name = grade.ours.nodes[callee]["name"]
    meant = [defs[t] for (c, t) in grade.truth_pairs if c == ci and defs[t]["name"] == name]
    if meant:
        return "checker: " + ", ".join(label_def(d) for d in meant[:2])
    return "checker resolves no call of this name here to project code"


def miss_note(grade, key, mapping, all_edges):
    """Why a truth pair is missing from the graph: no node, an edge under the floor, a
    declined site, or another namesake taken."""
    defs = grade.truth["defs"]
    ci, ti = key
    if ci not in mapping:
        return "caller is no node of the graph"
    if ti not in mapping:
        return "callee is no node of the graph"
    below = all_edges.get((mapping[ci], mapping[ti]))
    if below is not None:
        return f"stored at {below:.2f}, under the floor"
    line = grade.truth_pairs[key]
    declined = grade.ours.declined.get((defs[ci]["file"], line))
    if declined:
        return "declined: " + "; ".join(sorted(set(declined))[:2])
    name = defs[ti]["name"]
    other = [grade.ours.nodes[t] for (c, t) in grade.ours_pairs
             if c == mapping[ci] and grade.ours.nodes[t]["name"] == name]
    if other:
        return "graph took " + label_node(other[0])
    return "no edge, no declined site: the extractor saw no call here"


def report_samples(label, grade, mapping, n):
    defs = grade.truth["defs"]
    all_edges = {}
    for caller, callee, conf, _ in grade.ours.edges:
        all_edges[(caller, callee)] = max(conf, all_edges.get((caller, callee), 0.0))
    print(f"\n{label}: {n} sample false pairs (floor {grade.name})")
    for key in pick(grade.false, n):
        conf, line, _ = grade.graded[key]
        caller, callee = (grade.ours.nodes[k] for k in key)
        print(f"  {caller['file']}:{line} {caller['name']} -> {label_node(callee)} @{conf:.2f}"
              f"  [{false_note(grade, key, mapping)}]")
    print(f"\n{label}: {n} sample misses (floor {grade.name})")
    for key in pick(grade.misses, n):
        caller, callee = defs[key[0]], defs[key[1]]
        print(f"  {caller['file']}:{grade.truth_pairs[key]} {caller['name']} -> {label_def(callee)}"
              f"  [{miss_note(grade, key, mapping, all_edges)}]")
    if grade.unjudged:
        print(f"\n{label}: {len(grade.unjudged)} pairs left ungraded (callee no definition of the checker), e.g.")
        for caller, callee in pick(grade.unjudged, 3):
            print(f"  {label_node(grade.ours.nodes[caller])} -> {label_node(grade.ours.nodes[callee])}")


def truth_key_set(grade):
    return {grade.graded[k][2] for k in grade.hits}


def report_change(first, later, label_a, label_b, n):
    """Pairs the later binary lost (true in the first) and false pairs it gained."""
    defs = first.truth["defs"]
    lost = truth_key_set(first) - truth_key_set(later)
    gained = {later.graded[k][2] for k in later.false} - {first.graded[k][2] for k in first.false}
    print(f"\n{label_a} -> {label_b} at floor {first.name}: {len(lost)} true pairs lost, "
          f"{len(gained)} false pairs gained")
    for key in pick(lost, n):
        print(f"  lost  {label_def(defs[key[0]])} -> {label_def(defs[key[1]])} (site line {first.truth_pairs[key]})")
    gained_keys = [k for k in later.false if later.graded[k][2] in gained]
    for key in pick(gained_keys, n):
        conf, line, _ = later.graded[key]
        caller, callee = (later.ours.nodes[k] for k in key)
        print(f"  false {caller['file']}:{line} {caller['name']} -> {label_node(callee)} @{conf:.2f}")


def parse_binaries(args_given):
    out = []
    for i, arg in enumerate(args_given):
        label, sep, path = arg.partition("=")
        if not sep:
            label, path = (f"bin{i + 1}", arg)
        out.append((label, Path(path).resolve()))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("repo", type=Path)
    ap.add_argument("binaries", nargs="+", help="ostrel-build paths, optionally labelled: before=/path")
    ap.add_argument("--lang", choices=["ts", "py"])
    ap.add_argument("--python", help="interpreter whose packages pyright reads (install the repository's "
                    "dependencies there, e.g. Debian's python3-* packages, so more receivers get a type)")
    ap.add_argument("--samples", type=int, default=10)
    ap.add_argument("--json", type=Path, help="also write the table as JSON here")
    args = ap.parse_args()
    repo = args.repo.resolve()
    lang = args.lang or guess_lang(repo)
    cache = cache_dir()
    truth = load_truth(repo, lang, cache, args.python)
    work = Path(tempfile.mkdtemp(prefix="ostrel-call-truth-"))
    rows, grades = [], []
    try:
        for label, binary in parse_binaries(args.binaries):
            ours = Ours(build_graph(binary, repo, work), lang)
            mapping, back = map_definitions(truth["defs"], ours)
            per_floor = [Grade(truth, ours, mapping, back, ANSWER_FLOOR), Grade(truth, ours, mapping, back, 0.0),
                         Grade(truth, ours, mapping, back, ANSWER_FLOOR, construction=False)]
            grades.append((label, mapping, per_floor))
            rows += [dict(g.row, binary=label) for g in per_floor]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{repo.name} ({lang}, {truth['files']} files, truth by {truth['tool']}: {len(truth['pairs'])} pairs, "
          f"{len(truth['defs'])} definitions)")
    print(f"{'binary':<10} {'floor':>8} {'edges':>6} {'graded':>6} {'unjdg':>5} {'hits':>5} {'truth':>5} "
          f"{'precision':>9} {'recall':>6} {'recall*':>7}")
    for r in rows:
        print(f"{r['binary']:<10} {r['floor']:>8} {r['ours']:>6} {r['graded']:>6} {r['unjudged']:>5} {r['hits']:>5} {r['truth']:>5} "
              f"{r['precision']:>9.3f} {r['recall']:>6.3f} {r['recall_graphable']:>7.3f}")
    for label, mapping, per_floor in grades:
        report_samples(label, per_floor[0], mapping, args.samples)
    for label, _, per_floor in grades[1:]:
        report_change(grades[0][2][0], per_floor[0], grades[0][0], label, args.samples)
    if args.json:
        args.json.write_text(json.dumps({"repo": str(repo), "lang": lang, "rows": rows}, indent=1) + "\n")


if __name__ == "__main__":
    main()
