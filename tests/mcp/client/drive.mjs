// Drives ostrel_mcp with the official MCP client library over stdio: connect,
// list the tools and check their input schemas, call tools, close.
// Usage: node drive.mjs <path to ostrel_mcp>. Exits non-zero on the first
// failed check.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { McpError } from "@modelcontextprotocol/sdk/types.js";
import Ajv2020 from "ajv/dist/2020.js";

const [bin] = process.argv.slice(2);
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

  assert.deepEqual(client.getServerVersion(), { name: "ostrel-mcp", version: "0.1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.match(client.getInstructions(), /^Ostrel: security-aware code intelligence/);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 20);
  assert.equal(new Set(tools.map((t) => t.name)).size, 20);
  // Formats such as "uint" are annotations here, not checks.
  const ajv = new Ajv2020({ strict: false, validateFormats: false });
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool).sort(), ["description", "inputSchema", "name"], tool.name);
    assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
    ajv.compile(tool.inputSchema);
  }
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.deepEqual(byName.ostrel_callers.inputSchema, byName.ostrel_callees.inputSchema);
  const symbolArgs = ajv.compile(byName.ostrel_callers.inputSchema);
  assert.ok(symbolArgs({ symbol: "f", depth: null }), ajv.errorsText(symbolArgs.errors));
  assert.ok(symbolArgs({ symbol: "f", depth: 2 }));
  assert.ok(!symbolArgs({ depth: 2 }));
  assert.ok(!symbolArgs({ symbol: "f", depth: "2" }));

  // The store is empty: the tool answers that the project has no graph,
  // naming the remedy.
  const missing = await refusal(client.callTool({ name: "ostrel_search", arguments: { query: "x" } }));
  assert.equal(missing.code, -32600);
  assert.match(missing.message, new RegExp(`No Ostrel for project ${key}\\. .*ostrel-build`));

  const bad = await refusal(client.callTool({ name: "ostrel_impact", arguments: {} }));
  assert.equal(bad.code, -32602);
  assert.match(bad.message, /failed to deserialize parameters: missing field `symbol`/);

  const unknown = await refusal(client.callTool({ name: "tarvik_search", arguments: {} }));
  assert.equal(unknown.code, -32602);
  assert.match(unknown.message, /tool not found/);

  await client.ping();
  await client.close();
  assert.equal(child.exitCode, 0, `exit code ${child.exitCode}, signal ${child.signalCode}\n${stderr}`);
  assert.match(stderr, new RegExp(`^ostrel-mcp: serving project ${key} \\(tree resolved on first query\\) over stdio\\n$`));
  console.log("ostrel_mcp answered the MCP client: 20 tools, valid schemas, refusals as protocol errors");
} finally {
  fs.rmSync(store, { recursive: true, force: true });
}
