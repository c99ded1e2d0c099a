#!/usr/bin/env python3
"""Call pairs of a Python repository as pyright resolves them: the reference the
call graph is graded against.

    python3 py_truth.py <pyright package dir> <repo root> <out.json> [<python interpreter>]

Drives `pyright-langserver --stdio` over LSP. For each function and method of
the repository's tracked .py files (textDocument/documentSymbol), it asks
textDocument/prepareCallHierarchy and then callHierarchy/outgoingCalls, and
keeps the callees defined in the same files. Each call site is given to the
innermost function enclosing it (lambdas are transparent), so a nested
function's calls are its own. Only sites where the name is called count:
pyright lists property reads too. Where pyright reports a constructor (`__init__`)
the site is looked up with textDocument/definition: a call that names a class
(`C()`) reaches the class, as the graph records it; an explicit
`super().__init__()` reaches the method. The interpreter, when given, is the
environment pyright reads third-party packages from: the more of the
repository's dependencies it has, the more receivers pyright can type.
"""

import json
import os
import subprocess
import sys
import threading
from pathlib import Path
from urllib.parse import quote, unquote, urlparse

FUNCTION_KINDS = {6, 9, 12}  # Method, Constructor, Function
CLASS_KIND = 5


class Lsp:
    """A minimal LSP client over the server's stdin/stdout."""

    def __init__(self, cmd, root, python=None):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.replies = {}
        self.cond = threading.Condition()
        self.root = root
        self.python = python
        threading.Thread(target=self._read, daemon=True).start()

    def _send(self, message):
        body = json.dumps(message).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def _read(self):
        out = self.proc.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    with self.cond:
                        self.replies[None] = "server exited"
                        self.cond.notify_all()
                    return
                line = line.strip()
                if not line:
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            message = json.loads(out.read(length))
            if "id" in message and "method" in message:
                self._send({"jsonrpc": "2.0", "id": message["id"], "result": self._answer(message)})
            elif "id" in message:
                with self.cond:
                    self.replies[message["id"]] = message
                    self.cond.notify_all()

    def _answer(self, request):
        """Replies to the server's own requests: settings for pyright, nothing else."""
        if request["method"] != "workspace/configuration":
            return None
        settings = {"python.analysis": {"typeCheckingMode": "basic", "diagnosticMode": "openFilesOnly",
                                        "useLibraryCodeForTypes": True, "autoSearchPaths": True}}
        if self.python:
            settings["python"] = {"pythonPath": self.python}
        return [settings.get(item.get("section"), {}) for item in request["params"]["items"]]

    def request(self, method, params):
        self.next_id += 1
        rid = self.next_id
        self._send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        with self.cond:
            self.cond.wait_for(lambda: rid in self.replies or None in self.replies, timeout=600)
            if rid not in self.replies:
                raise RuntimeError(f"{method}: no reply ({self.replies.get(None, 'timeout')})")
            reply = self.replies.pop(rid)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result")

    def notify(self, method, params):
        self._send({"jsonrpc": "2.0", "method": method, "params": params})

    def close(self):
        try:
            self.request("shutdown", None)
            self.notify("exit", None)
        finally:
            self.proc.wait(timeout=30)


def uri_of(path):
    return "file://" + quote(str(path))


def path_of(uri):
    return Path(unquote(urlparse(uri).path))


class Defs:
    """The functions, methods and classes of the repository, by file and name line."""

    def __init__(self):
        self.defs = []
        self.by_line = {}
        self.functions = {}

    def add(self, rel, sym, owner):
        i = len(self.defs)
        self.defs.append({
            "file": rel,
            "line": sym["range"]["start"]["line"] + 1,
            "name_line": sym["selectionRange"]["start"]["line"] + 1,
            "end_line": sym["range"]["end"]["line"] + 1,
            "name": sym["name"],
            "owner": owner,
            "kind": {5: "class", 6: "method", 9: "constructor", 12: "function"}[sym["kind"]],
        })
        self.by_line[(rel, self.defs[i]["name_line"], sym["name"])] = i
        if sym["kind"] in FUNCTION_KINDS:
            self.functions.setdefault(rel, []).append((i, sym))
        return i

    def walk(self, rel, symbols, owner=None):
        for sym in symbols or []:
            here = owner
            if sym["kind"] in FUNCTION_KINDS or sym["kind"] == CLASS_KIND:
                self.add(rel, sym, owner)
                here = sym["name"]
            self.walk(rel, sym.get("children"), here)

    def innermost(self, rel, line):
        """The function whose lines hold `line` most tightly, or None (module or class level)."""
        best = None
        for i, _ in self.functions.get(rel, []):
            d = self.defs[i]
            if d["line"] <= line <= d["end_line"]:
                if best is None or d["line"] >= self.defs[best]["line"]:
                    best = i
        return best

    def at(self, rel, item):
        """The definition a call hierarchy item names. Pyright names a class imported under
        an alias by the alias, so a lone definition on the item's line is taken whatever its name."""
        line = item["selectionRange"]["start"]["line"] + 1
        exact = self.by_line.get((rel, line, item["name"]))
        if exact is not None:
            return exact
        on_line = [i for (f, at, _), i in self.by_line.items() if f == rel and at == line]
        return on_line[0] if len(on_line) == 1 else None


def tracked_python(root):
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], check=True, capture_output=True,
                            text=True).stdout.split("\0")
    return [f for f in listed if f.endswith(".py")]


def is_call_site(lines, site):
    """True where the name pyright reports is called: `(` follows it. Pyright also lists
    property reads (`self.content`) as outgoing calls; they are no call expressions."""
    line, col = site["end"]["line"], site["end"]["character"]
    while line < len(lines):
        rest = lines[line][col:].lstrip()
        if rest:
            return rest.startswith("(")
        line, col = line + 1, 0
    return False


def class_named_at(lsp, defs, root, uri, position):
    """The class a call site names, by go-to-definition, or None."""
    for loc in lsp.request("textDocument/definition", {"textDocument": {"uri": uri}, "position": position}) or []:
        target = loc.get("targetUri", loc.get("uri"))
        rng = loc.get("targetSelectionRange", loc.get("range"))
        path = path_of(target)
        if root not in path.parents:
            continue
        rel = path.relative_to(root).as_posix()
        for (f, line, _), i in defs.by_line.items():
            if f == rel and line == rng["start"]["line"] + 1 and defs.defs[i]["kind"] == "class":
                return i
    return None


def main():
    pyright_dir, repo, out_path = sys.argv[1:4]
    python = sys.argv[4] if len(sys.argv) > 4 else None
    root = Path(repo).resolve()
    files = tracked_python(root)
    lsp = Lsp(["node", str(Path(pyright_dir) / "langserver.index.js"), "--stdio"], root, python)
    lsp.request("initialize", {
        "processId": os.getpid(), "rootUri": uri_of(root),
        "workspaceFolders": [{"uri": uri_of(root), "name": root.name}],
        "capabilities": {"textDocument": {"documentSymbol": {"hierarchicalDocumentSymbolSupport": True},
                                          "callHierarchy": {}, "definition": {"linkSupport": True}},
                         "workspace": {"configuration": True}},
    })
    lsp.notify("initialized", {})
    defs = Defs()
    for rel in files:
        uri = uri_of(root / rel)
        text = (root / rel).read_text(encoding="utf-8", errors="replace")
        lsp.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "python", "version": 1,
                                                             "text": text}})
        defs.walk(rel, lsp.request("textDocument/documentSymbol", {"textDocument": {"uri": uri}}))
    own = set(files)
    pairs = {}
    for rel in files:
        uri = uri_of(root / rel)
        lines = (root / rel).read_text(encoding="utf-8", errors="replace").split("\n")
        for caller, sym in defs.functions.get(rel, []):
            items = lsp.request("textDocument/prepareCallHierarchy", {
                "textDocument": {"uri": uri}, "position": sym["selectionRange"]["start"]}) or []
            for item in items[:1]:
                for call in lsp.request("callHierarchy/outgoingCalls", {"item": item}) or []:
                    to = call["to"]
                    path = path_of(to["uri"])
                    target_rel = path.relative_to(root).as_posix() if root in path.parents else None
                    for site in call["fromRanges"]:
                        if not is_call_site(lines, site):
                            continue
                        line = site["start"]["line"] + 1
                        owner = defs.innermost(rel, line)
                        if owner is None:
                            continue
                        callee = None
                        if to["name"] == "__init__":
                            callee = class_named_at(lsp, defs, root, uri, site["start"])
                        if callee is None and target_rel in own:
                            callee = defs.at(target_rel, to)
                        if callee is not None:
                            pairs.setdefault((owner, callee), line)
    lsp.close()
    out = {
        "tool": "pyright (call hierarchy)" + (f", packages of {python}" if python else ""),
        "method": "callHierarchy/outgoingCalls per documentSymbol function; __init__ sites by textDocument/definition",
        "files": len(files),
        "defs": defs.defs,
        "callers": sorted(i for fs in defs.functions.values() for i, _ in fs),
        "pairs": [{"from": a, "to": b, "line": line} for (a, b), line in sorted(pairs.items())],
    }
    Path(out_path).write_text(json.dumps(out))
    print(f"py_truth: {len(files)} files, {len(out['pairs'])} pairs", file=sys.stderr)


if __name__ == "__main__":
    main()
