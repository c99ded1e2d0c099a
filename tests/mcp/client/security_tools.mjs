// Drives the security tools of ostrel_mcp with the official MCP client
// library over stdio, on a graph that ostrel-build makes of the annotated
// fixture repository (its threat-model report ingested): each tool answers
// with its keys, and the refusals come back as protocol errors.
// Usage: node security_tools.mjs <path to ostrel_mcp> <path to ostrel-build>.
// Exits non-zero on the first failed check.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";

const [bin, buildBin] = process.argv.slice(2);
const here = path.dirname(new URL(import.meta.url).pathname);
const fixture = path.resolve(here, "../../fixtures/wardline/basic");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-mcp-security-"));
const store = path.join(work, "store");
const repo = path.join(work, "repo");
const env = { ...process.env, TARVIK_OSTREL_DIR: store, HOME: work };

async function refusal(promise) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof McpError, `expected a protocol error, got ${e}`);
    return e;
  }
  assert.fail("expected the call to be refused");
}

const keysOf = (value) => Object.keys(value).filter((k) => k !== "graph_currency").sort();

try {
  fs.mkdirSync(store);
  fs.cpSync(fixture, repo, { recursive: true });
  const git = (...args) =>
    execFileSync("git", ["-c", "user.name=e2e", "-c", "user.email=e2e@example.com", ...args], { cwd: repo, env });
  git("init", "-q");
  git("add", "-A");
  git("commit", "-q", "-m", "fixture");
  execFileSync(buildBin, ["--project-path", repo], { env, stdio: "pipe" });

  const transport = new StdioClientTransport({ command: bin, args: ["--project-path", repo], env, stderr: "pipe" });
  const client = new Client({ name: "ostrel-security-e2e", version: "1.0.0" });
  await client.connect(transport);
  const answer = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, name);
    assert.equal(result.content.length, 1, name);
    assert.equal(result.content[0].type, "text", name);
    const value = JSON.parse(result.content[0].text);
    assert.equal(value.graph_currency.state, "current", JSON.stringify(value.graph_currency));
    return value;
  };

  const review = await answer("ostrel_security_review", {});
  assert.deepEqual(keysOf(review), ["exposures", "model", "scope", "skipped_rows", "total_exposures", "unmitigated"]);
  assert.equal(review.scope, "project");
  assert.equal(review.total_exposures, 3);
  assert.equal(review.unmitigated, 1);
  for (const e of review.exposures) {
    assert.deepEqual(Object.keys(e).sort(), [
      "asset", "cwe", "description", "file", "line", "mitigated", "severity", "threat",
    ]);
  }
  const scoped = await answer("ostrel_security_review", { file: "app/api/handlers.py", only_unmitigated: true });
  assert.equal(scoped.scope, "app/api/handlers.py");
  assert.equal(scoped.total_exposures, 2);
  assert.deepEqual(scoped.exposures, []);

  const model = await answer("ostrel_threat_model", {});
  assert.deepEqual(keysOf(model), [
    "annotations_anchored_to_file", "annotations_anchored_to_symbol", "annotations_unanchored", "asset_list",
    "assets", "control_list", "controls", "model", "parse_coverage", "skipped_rows", "threats", "threats_declared",
    "threats_total", "threats_unmitigated", "unanchored_examples",
  ]);
  assert.equal(model.threats[0].id, "T1");
  assert.equal(model.threats[0].mitigated, true);
  assert.deepEqual(Object.keys(model.parse_coverage).sort(), [
    "by_language", "examples", "files_degraded", "files_fully_read_share", "files_indexed", "note", "recorded",
  ]);

  const reach = await answer("ostrel_reachable_exposures", { symbol: "get_user", max_depth: 50 });
  assert.deepEqual(keysOf(reach), [
    "exposures", "max_depth", "model", "node_limit", "nodes_reached", "reachable_exposures", "resolved",
    "skipped_rows", "symbol", "truncated", "unmitigated",
  ]);
  assert.equal(reach.model.model_present, true);
  assert.equal(reach.max_depth, 20);
  assert.equal(reach.resolved.file, "app/api/handlers.py");
  assert.equal(reach.reachable_exposures, reach.exposures.length);

  const untested = await answer("ostrel_untested_exposures", { verdict: "ACTIONABLE" });
  assert.equal(untested.total_exposures, 3);
  assert.equal(untested.test_files_indexed, false);

  // The composed query over the same graph: the declared exposures as rows,
  // a walk from a handler, and the threat-model filters narrowing it.
  const exposed = await answer("ostrel_query", { query: { security: { declares_exposure: true }, order: "path" } });
  assert.deepEqual(keysOf(exposed), [
    "confidence", "graph", "matched", "model", "query", "returned", "rows", "security_scope", "timings_ms", "truncation",
  ]);
  assert.equal(exposed.model.model_present, true);
  assert.equal(exposed.truncation.complete, true);
  assert.ok(exposed.rows.length > 0);
  for (const row of exposed.rows) assert.ok(row.security.exposures.length > 0, JSON.stringify(row));
  const walk = await answer("ostrel_query", {
    query: { select: { from: "symbol", symbol: "get_user" }, traverse: { max_hops: 2 }, order: "hops", limit: 1 },
  });
  assert.equal(walk.traversal.direction, "out");
  assert.equal(walk.rows[0].reach.via, "seed");
  if (walk.matched > 1) assert.equal(walk.truncation.reasons.at(-1).bound, "row_limit");
  const unreached = await answer("ostrel_query", { query: { security: { untested: true } } });
  assert.ok(unreached.security_scope.test_reach, JSON.stringify(unreached.security_scope));
  for (const row of unreached.rows) {
    assert.ok(row.test_reach.some((r) => r.verdict === "unreached_by_tests"), JSON.stringify(row));
  }
  const notFound = await refusal(
    client.callTool({ name: "ostrel_query", arguments: { query: { select: { from: "symbol", symbol: "nope_x" } } } }));
  assert.equal(notFound.code, -32602);

  const register = await answer("ostrel_acceptance_register", { as_of: " 2029-12-15 ", status: "actionable" });
  assert.equal(register.as_of, "2029-12-15");
  assert.equal(register.acceptances.length, 1);
  assert.equal(register.acceptances[0].status, "expiring");

  const badDate = await refusal(
    client.callTool({ name: "ostrel_acceptance_register", arguments: { as_of: "2025-02-30" } }));
  assert.equal(badDate.code, -32602);
  assert.match(badDate.message, /as_of must be a calendar date as YYYY-MM-DD; got '2025-02-30'/);

  // Two files named models.py hold a password_hash: refused with both.
  const ambiguous = await refusal(
    client.callTool({ name: "ostrel_reachable_exposures", arguments: { symbol: "models.py::password_hash" } }));
  assert.equal(ambiguous.code, -32602);
  assert.deepEqual(ambiguous.data.candidates.map((c) => c.file), ["app/db/models.py", "mongodb/models.py"]);

  const badVerdict = await refusal(
    client.callTool({ name: "ostrel_untested_exposures", arguments: { verdict: "sideways" } }));
  assert.equal(badVerdict.code, -32602);
  assert.match(badVerdict.message, /unknown verdict filter 'sideways'/);

  const badStatus = await refusal(
    client.callTool({ name: "ostrel_acceptance_register", arguments: { status: "sideways" } }));
  assert.equal(badStatus.code, -32602);
  assert.match(badStatus.message, /unknown status filter 'sideways'/);

  await client.close();
  console.log("ostrel_mcp answered the MCP client from the threat model: five security tools, refusals as protocol errors");
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
