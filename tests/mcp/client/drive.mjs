// Drives ostrel_mcp with the official MCP client library over stdio: connect,
// list the tools and check their input schemas, call tools, close; then
// index this repository with ostrel-build and ask the symbol tools about it.
// Usage: node drive.mjs <path to ostrel_mcp> <path to ostrel-build>. Exits
// non-zero on the first failed check.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import Ajv2020 from "ajv/dist/2020.js";

const [bin, buildBin] = process.argv.slice(2);
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../..");
const key = "0123456789abcdef";
const store = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-mcp-client-"));

const transport = new StdioClientTransport({
  command: bin,
  args: ["--project-hash", key],
  env: { ...process.env, TARVIK_OSTREL_DIR: store },
  stderr: "pipe",
});
let stderr = "";
transport.stderr.on("data", (chunk) => (stderr += chunk));

async function refusal(promise) {
  try {
    await promise;
  } catch (e) {
    assert.ok(e instanceof McpError, `expected a protocol error, got ${e}`);
    return e;
  }
  assert.fail("expected the call to be refused");
}

try {
  const client = new Client({ name: "ostrel-e2e", version: "1.0.0" });
  await client.connect(transport);
  const child = transport._process;

  // One version for both programs.
  const version = execFileSync(buildBin, ["--version"], { encoding: "utf8" }).replace(/^ostrel-build /, "").trim();
  assert.match(version, /^\d+\.\d+\.\d+$/);
  assert.deepEqual(client.getServerVersion(), { name: "ostrel-mcp", version });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.match(client.getInstructions(), /^Ostrel: security-aware code intelligence/);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 20);
  assert.equal(new Set(tools.map((t) => t.name)).size, 20);
  // Formats such as "uint" are annotations here, not checks.
  const ajv = new Ajv2020({ strict: false, validateFormats: false });
  // ajv reads "nullable" as its OpenAPI keyword, which it compiles only
  // beside a "type"; the published null alternative ({"const": null,
  // "nullable": true}) has none, so validators here see it without the flag.
  const forAjv = (schema) =>
    JSON.parse(JSON.stringify(schema), function (key, value) {
      if (value && typeof value === "object" && !Array.isArray(value) && value.nullable && !("type" in value)) {
        const { nullable, ...rest } = value;
        return rest;
      }
      return value;
    });
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool).sort(), ["description", "inputSchema", "name"], tool.name);
    assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
    ajv.compile(forAjv(tool.inputSchema));
  }
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(byName.ostrel_callers.inputSchema, byName.ostrel_callees.inputSchema);
  const symbolArgs = ajv.compile(forAjv(byName.ostrel_callers.inputSchema));
  assert.ok(symbolArgs({ symbol: "f", depth: null }), ajv.errorsText(symbolArgs.errors));
  assert.ok(symbolArgs({ symbol: "f", depth: 2 }));
  assert.ok(!symbolArgs({ depth: 2 }));
  assert.ok(!symbolArgs({ symbol: "f", depth: "2" }));
  // Every text states its limit: the schema and the server refuse beyond it.
  assert.ok(symbolArgs({ symbol: "x".repeat(4096) }));
  assert.ok(!symbolArgs({ symbol: "x".repeat(4097) }));
  const overlong = await refusal(client.callTool({ name: "ostrel_callers", arguments: { symbol: "x".repeat(50000) } }));
  assert.equal(overlong.code, -32602);
  assert.match(overlong.message, /failed to deserialize parameters: symbol is 50000 characters; the limit is 4096 characters\.$/);

  // The composed query publishes its whole document: seventeen named
  // definitions, a schema that the 2020-12 meta-schema accepts, and one that
  // admits the documents the server reads and refuses misspelled clauses.
  const querySchema = byName.ostrel_query.inputSchema;
  assert.equal(querySchema.$schema, "https://json-schema.org/draft/2020-12/schema");
  assert.equal(Object.keys(querySchema.$defs).length, 17);
  assert.equal(querySchema.properties.query.$ref, "#/$defs/GraphQuery");
  const meta = ajv.getSchema("https://json-schema.org/draft/2020-12/schema");
  assert.ok(meta(querySchema), ajv.errorsText(meta.errors));
  const queryArgs = ajv.compile(forAjv(querySchema));
  const accepts = (args) => assert.ok(queryArgs(args), `${JSON.stringify(args)}: ${ajv.errorsText(queryArgs.errors)}`);
  accepts({});
  accepts({ query: querySchema.properties.query.default, explain_only: true });
  accepts({ query: { select: { from: "symbol", symbol: "main" }, traverse: { edges: ["calls"], max_hops: 2 } } });
  accepts({ query: { select: { from: "matching", filter: { kind: ["method"], language: ["rust"] } }, limit: null } });
  accepts({ query: { security: { severity: ["high"], accepted: { status: ["expired"] }, anchor: "node_or_file" } } });
  for (const args of [
    { query: { selct: {} } },
    { query: { traverse: { max_hops: -1 } } },
    { query: { select: { from: "nodes", addresses: "a" } } },
    { query: { order: "Hops" } },
    { explain: true },
  ]) {
    assert.ok(!queryArgs(args), JSON.stringify(args));
  }

  // The server's own reader refuses as the schema does, in its own words;
  // the refusal is its message alone, with no data.
  const misspelt = await refusal(client.callTool({ name: "ostrel_query", arguments: { query: { selct: {} } } }));
  assert.equal(misspelt.code, -32602);
  assert.match(misspelt.message, /failed to deserialize parameters: unknown field `selct`, expected one of `select`/);
  const hops = await refusal(
    client.callTool({ name: "ostrel_query", arguments: { query: { traverse: { max_hops: -1 } } } }),
  );
  assert.match(hops.message, /failed to deserialize parameters: invalid value: integer `-1`, expected u32$/);
  assert.equal(hops.data, undefined);
  const nullQuery = await refusal(client.callTool({ name: "ostrel_query", arguments: { query: null } }));
  assert.match(nullQuery.message, /failed to deserialize parameters: invalid type: null, expected struct GraphQuery$/);

  // The store is empty: the tool answers that the project has no graph,
  // naming the remedy.
  const missing = await refusal(client.callTool({ name: "ostrel_search", arguments: { query: "x" } }));
  assert.equal(missing.code, -32600);
  assert.match(missing.message, new RegExp(`No Ostrel for project ${key}\\. .*ostrel-build`));

  const bad = await refusal(client.callTool({ name: "ostrel_impact", arguments: {} }));
  assert.equal(bad.code, -32602);
  assert.match(bad.message, /failed to deserialize parameters: missing field `symbol`$/);
  assert.equal(bad.data, undefined);

  const unknown = await refusal(client.callTool({ name: "tarvik_search", arguments: {} }));
  assert.equal(unknown.code, -32602);
  assert.match(unknown.message, /tool not found/);

  await client.ping();
  // The server exits once its input ends. The client's close kills it when
  // it has not exited within two seconds, which the sanitized server's exit
  // (its leak check) can outrun on a busy machine: wait for the exit itself.
  const exited = new Promise((resolve) => child.once("close", resolve));
  child.stdin.end();
  await exited;
  await client.close();
  assert.equal(child.exitCode, 0, `exit code ${child.exitCode}, signal ${child.signalCode}\n${stderr}`);
  assert.match(stderr, new RegExp(`^ostrel-mcp: serving project ${key} \\(tree resolved on first query\\) over stdio\\n$`));
  console.log("ostrel_mcp answered the MCP client: 20 tools, valid schemas, refusals as protocol errors");

  // A graph of this repository, built by ostrel-build into the store.
  execFileSync(buildBin, ["--project-path", repo], { env: { ...process.env, TARVIK_OSTREL_DIR: store }, stdio: "pipe" });
  const onRepo = new StdioClientTransport({
    command: bin,
    args: ["--project-path", repo],
    env: { ...process.env, TARVIK_OSTREL_DIR: store },
    stderr: "pipe",
  });
  const asker = new Client({ name: "ostrel-e2e", version: "1.0.0" });
  await asker.connect(onRepo);
  const answer = async (name, args) => {
    const result = await asker.callTool({ name, arguments: args });
    assert.equal(result.isError, false, name);
    assert.equal(result.content.length, 1, name);
    assert.equal(result.content[0].type, "text", name);
    const value = JSON.parse(result.content[0].text);
    assert.ok(["current", "diverged"].includes(value.graph_currency.state), JSON.stringify(value.graph_currency));
    return value;
  };
  const where = "src/queries/capability_queries.cpp";
  const search = await answer("ostrel_search", { query: "resolve_one" });
  assert.equal(search.count, search.symbols.length);
  assert.ok(search.symbols.some((s) => s.name === "resolve_one" && s.file === where), JSON.stringify(search));
  for (const tool of ["ostrel_callers", "ostrel_callees"]) {
    const walked = await answer(tool, { symbol: ` ${where}:resolve_one`, depth: 2 });
    assert.equal(walked.symbol, ` ${where}:resolve_one`);
    assert.equal(walked.resolved.file, where);
    assert.equal(walked.resolved.name, "resolve_one");
    const rows = walked[tool === "ostrel_callers" ? "callers" : "callees"];
    assert.equal(walked.count, rows.length);
  }
  const structure = await answer("ostrel_structure", { scope: "file", path: "src/queries/" });
  assert.ok(structure.nodes.length > 0);
  assert.ok(structure.nodes.every((n) => n.path.startsWith("src/queries/")), JSON.stringify(structure.nodes));
  assert.ok(structure.nodes.some((n) => n.name === "resolve_one" && n.path === where));
  assert.ok(structure.stats.total_files > 100, JSON.stringify(structure.stats));
  await asker.close();
  console.log("ostrel_mcp answered search, callers, callees and structure about this repository");
} finally {
  fs.rmSync(store, { recursive: true, force: true });
}
