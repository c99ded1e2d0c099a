// Drives the history tools of ostrel_mcp with the official MCP client
// library over stdio: builds a small git repository commit by commit with
// fixed dates (relative to today, so the default windows hold them), indexes
// it with ostrel-build, then asks ostrel_hotspots, ostrel_ownership,
// ostrel_commit_mix, ostrel_co_change and ostrel_codemap about it.
// Usage: node history.mjs <path to ostrel_mcp> <path to ostrel-build>.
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
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "ostrel-mcp-history-"));
const repo = path.join(scratch, "repo");
const store = path.join(scratch, "store");
const home = path.join(scratch, "home");
for (const dir of [repo, store, home]) fs.mkdirSync(dir);

// git and the two programs see a private home and no system configuration.
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: home, GIT_CONFIG_NOSYSTEM: "1", TARVIK_OSTREL_DIR: store };
for (const name of Object.keys(env)) {
  if (name.startsWith("GIT_") && name !== "GIT_CONFIG_NOSYSTEM") delete env[name];
}

const DAY = 86400;
const now = Math.floor(Date.now() / 1000);
const people = {
  ann: ["Ann", "ann@example.com"],
  bob: ["Bob", "bob@example.com"],
  cat: ["Cat", "cat@example.com"],
  bot: ["dependabot[bot]", "49699333+dependabot[bot]@users.noreply.github.com"],
};

function git(args, extra = {}) {
  return execFileSync("git", args, { cwd: repo, env: { ...env, ...extra }, stdio: "pipe" }).toString();
}

// Writes the files, stages everything and commits as `who`, dated `daysAgo`
// days before now (negative: in the future).
function commit(daysAgo, who, subject, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(repo, name)), { recursive: true });
    fs.writeFileSync(path.join(repo, name), text);
  }
  const [name, email] = people[who];
  const date = `@${now - daysAgo * DAY} +0000`;
  git(["add", "-A"]);
  git(["commit", "-q", "-m", subject], {
    GIT_AUTHOR_NAME: name,
    GIT_AUTHOR_EMAIL: email,
    GIT_COMMITTER_NAME: name,
    GIT_COMMITTER_EMAIL: email,
    GIT_AUTHOR_DATE: date,
    GIT_COMMITTER_DATE: date,
  });
}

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
  git(["init", "-q", "-b", "main"]);
  let parser = "def parse(text):\n    return text\n";
  commit(200, "ann", "feat: add parser", { "src/parser.py": parser, "src/util.py": "def helper():\n    pass\n" });
  for (const [i, age] of [190, 180, 170, 160, 140, 130, 125].entries()) {
    parser += `\ndef step_${i}():\n    return ${i}\n`;
    commit(age, "ann", `feat: step ${i}`, { "src/parser.py": parser });
  }
  parser += "\ndef empty():\n    return ''\n";
  commit(150, "ann", "fix(parser): handle empty input", { "src/parser.py": parser });
  commit(120, "bob", "Bump requests to 2.31", { "requirements.txt": "requests==2.31\n" });
  commit(100, "ann", "docs: readme", { "README.md": "# demo\n" });
  commit(60, "bob", "refactor: split util", { "src/util.py": "def helper():\n    return 1\n" });
  commit(30, "bot", "chore(deps): bump requests", { "requirements.txt": "requests==2.32\n" });
  parser += "\ndef crash():\n    return None\n";
  commit(10, "bob", "Fix crash in parser", { "src/parser.py": parser });
  commit(5, "cat", "wip: stuff", { "src/util.py": "def helper():\n    return 2\n" });
  commit(-2, "cat", "test: from a clock running ahead", { "tests/test_parser.py": "def test_parse():\n    pass\n" });

  execFileSync(buildBin, ["--project-path", repo], { env, stdio: "pipe" });
  // The server's clock is pinned to the instant the commits were dated
  // from, so every recency weight is the same on every call.
  const transport = new StdioClientTransport({
    command: bin,
    args: ["--project-path", repo],
    env: { ...env, OSTREL_NOW: String(now) },
    stderr: "pipe",
  });
  const client = new Client({ name: "ostrel-history-e2e", version: "1.0.0" });
  await client.connect(transport);
  const answer = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, name);
    const value = JSON.parse(result.content[0].text);
    assert.equal(value.checkout.source, "launcher", name);
    assert.equal(value.checkout.checkout_matches_graph_tree, true, name);
    return value;
  };

  // Hotspots: heat of the counted commits, the bot's commit left out.
  const hot = await answer("ostrel_hotspots", { rank_by: " Heat " });
  assert.equal(hot.ranked_by, "heat");
  assert.equal(hot.hotspots[0].file, "src/parser.py", JSON.stringify(hot.hotspots));
  assert.equal(hot.hotspots[0].heat_rank, 1);
  assert.equal(hot.hotspots[0].commits, 10);
  assert.equal(hot.hotspots[0].authors, 2);
  assert.equal(hot.hotspots[0].top_author, "Ann");
  assert.equal(hot.hotspots[0].in_graph, "indexed");
  assert.equal(hot.history.commits_read, 16);
  assert.equal(hot.history.commits_counted, 15);
  assert.equal(hot.history.bot_commits_excluded, 1);
  assert.equal(hot.history.excluded_authors[0].rule, "github_app_suffix");
  assert.equal(hot.returned, 5);
  const audited = await answer("ostrel_hotspots", { verdict: "audit", limit: 3 });
  assert.equal(audited.ranked_by, "security");
  assert.equal(audited.returned, 0);
  const badRank = await refusal(client.callTool({ name: "ostrel_hotspots", arguments: { rank_by: " loudness ", verdict: "x" } }));
  assert.equal(badRank.code, -32602);
  assert.match(badRank.message, /rank_by 'loudness' is not one of: security \(default\) or heat$/);
  const badVerdict = await refusal(client.callTool({ name: "ostrel_hotspots", arguments: { verdict: "loud" } }));
  assert.equal(badVerdict.code, -32602);
  assert.match(badVerdict.message, /verdict 'loud' is not one of: changes_confirmed_exploit \(alias confirmed\), .*`declared` for every row the model speaks about$/);

  // Ownership: Ann holds the parser but last committed 100 days ago, so Bob,
  // still active, is the one to ask after her.
  const owners = await answer("ostrel_ownership", { file: "./src/parser.py" });
  assert.equal(owners.file, "src/parser.py");
  assert.equal(owners.commits, 10);
  assert.equal(owners.history.window_days, 0);
  assert.deepEqual(owners.who_to_ask.map((w) => [w.name, w.reason]), [
    ["Ann", "primary_author_inactive"],
    ["Bob", "secondary_author_active"],
  ]);
  assert.match(owners.who_to_ask[0].because, /^holds \d+% of this file's recency-weighted history, but still committing to this repository, but not within the activity window — last commit anywhere in this repository on \d{4}-\d\d-\d\d\. /);
  assert.deepEqual(owners.author_list.map((a) => [a.name, a.activity]), [["Ann", "dormant"], ["Bob", "active"]]);
  assert.equal(owners.orphaned, false);
  assert.equal(owners.bus_factor, 1);
  // With a 30-day activity window nobody who touched the readme is active.
  const orphan = await answer("ostrel_ownership", { file: "README.md", active_within_days: 30 });
  assert.equal(orphan.orphaned, true);
  assert.match(orphan.orphan_note, /inside the activity window \(30 days\)\. The most recent contact with it was Ann on \d{4}-\d\d-\d\d\./);
  assert.deepEqual(orphan.who_to_ask.map((w) => w.reason), ["primary_author_inactive"]);
  const recent = await answer("ostrel_ownership", { file: "README.md", active_within_days: 200 });
  assert.equal(recent.orphaned, false);
  assert.equal(recent.who_to_ask[0].reason, "primary_author_active");
  const outside = await refusal(client.callTool({ name: "ostrel_ownership", arguments: { file: "../x" } }));
  assert.equal(outside.code, -32602);
  assert.equal(outside.message, "MCP error -32602: '../x' is not a path inside this repository: it walks out of the repository ('..'). Give a path relative to the repository root, as the graph spells it.");

  // Commit mix: classification by prefix and keyword, labels, and a series
  // that ends this month although one commit is dated in the future.
  const mix = await answer("ostrel_commit_mix", {});
  assert.equal(mix.commits_counted, 15);
  assert.deepEqual(mix.classification.by_prefix, 12);
  assert.deepEqual(mix.classification.by_keyword, 2);
  assert.deepEqual(mix.classification.unclassified, 1);
  assert.deepEqual(mix.totals.map((t) => t.commits), [8, 2, 1, 1, 1, 1, 0, 1]);
  assert.equal(mix.future_dated_commits, 1);
  assert.deepEqual(mix.authors.map((a) => [a.name, a.commits, a.label]), [
    ["Ann", 10, "feature_builder"],
    ["Bob", 3, null],
    ["Cat", 2, null],
  ]);
  assert.equal(mix.authors[0].label_reason, "8 of 10 classified commits are feature");
  assert.equal(mix.authors[1].label_reason, "3 counted commits — fewer than 8, too few to earn a label");
  assert.equal(mix.authors_total, 3);
  const thisMonth = new Date(now * 1000).toISOString().slice(0, 7);
  assert.equal(mix.months.at(-1).start, thisMonth);
  assert.equal(mix.days.length, 14);  // the future commit is on no day
  assert.equal(mix.days.reduce((n, d) => n + d.commits, 0), 14);
  assert.equal(mix.months.reduce((n, m) => n + m.total, 0), 14);

  // Co-change: parser and util were committed together once, below any
  // floor; the census still adds up and carries the file links' edges.
  const co = await answer("ostrel_co_change", { min_support: 1 });
  assert.equal(co.min_support, 2);
  assert.equal(co.max_pairs, 300);
  assert.deepEqual(co.pairs, []);
  assert.equal(co.totals.pairs_below_floor, 1);
  assert.equal(co.totals.pairs_returned + co.totals.pairs_not_returned, co.totals.pairs_at_floor);
  assert.equal(co.totals.hidden_at_floor + co.totals.structural_at_floor, co.totals.pairs_at_floor);
  assert.equal(typeof co.edges.declined.recorded, "boolean");
  assert.equal(co.history.commits_counted, 15);

  // The code map: the tree, history mined from the checkout, five lenses,
  // the same text on a second call, and a node budget that says it cut.
  const mapCall = async (args) => {
    const result = await client.callTool({ name: "ostrel_codemap", arguments: args });
    assert.equal(result.isError, false, "ostrel_codemap");
    return result.content[0].text;
  };
  const mapText = await mapCall({});
  assert.equal(await mapCall({}), mapText);
  const { codemap, findings_note } = JSON.parse(mapText);
  assert.match(findings_note, /^Finding densities are ABSENT, not zero/);
  assert.equal(codemap.schema, 5);
  assert.equal(codemap.root, "system");
  const ids = codemap.nodes.map((n) => n.id);
  assert.ok(ids.includes("layer:application") && ids.includes("layer:test"), ids.join(" "));
  assert.ok(ids.includes("file:src/parser.py"), ids.join(" "));
  assert.equal(codemap.completeness.history.kind, "mined");
  assert.deepEqual(codemap.completeness.lenses.map((l) => l.lens), ["exposure", "findings", "flow", "churn", "ownership"]);
  const parserNode = codemap.nodes.find((n) => n.id === "file:src/parser.py");
  assert.equal(parserNode.signals.commits, 10);
  assert.equal(parserNode.signals.top_owner, "Ann");
  const small = JSON.parse(await mapCall({ max_nodes: 1, include_history: false })).codemap;
  assert.equal(small.completeness.history.kind, "not_requested");
  assert.ok(small.nodes.every((n) => n.kind !== "file"));
  assert.deepEqual(small.completeness.bounds.cut_by, ["max_nodes"]);

  await client.close();
  console.log("ostrel_mcp answered hotspots, ownership, commit mix, co-change and the code map about a repository built commit by commit");
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
