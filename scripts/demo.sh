#!/usr/bin/env bash
# Builds the programs, indexes a repository (this one by default, or the
# directory given first) and asks ostrel-mcp one question about it over the
# MCP protocol: who calls a function (the address given second, or one of
# this repository's own), printing the server's answer. Exits non-zero when
# the server refuses the question.
# With OSTREL_DEMO_BIN_DIR set, the programs already built in that directory
# are used instead: nothing is installed or built (the test suite runs the
# demo this way).
# Usage: scripts/demo.sh [<repository> [<function>]]
set -euo pipefail
here="$(pwd)"
cd "$(dirname "$0")/.."
target="${1:-$(pwd)}"
case "$target" in
  /*) ;;
  *) target="$here/$target" ;;
esac
# Addressed as file::name, so that a function of the same name elsewhere
# cannot make the question ambiguous; tests/mcp/demo_test.cpp pins it.
default_symbol="src/graph_query/select.cpp::resolve_all"
symbol="${2:-$default_symbol}"
bin="${OSTREL_DEMO_BIN_DIR:-}"
if [ -z "$bin" ]; then
  ./scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
  cmake --build build/release --target ostrel-build ostrel_mcp
  bin=build/release
fi
"$bin/ostrel-build" --project-path "$target"

# The client's side of one session: the handshake, then one tool call.
requests=$(node -e '
  const [symbol] = process.argv.slice(1);
  const line = (m) => console.log(JSON.stringify({ jsonrpc: "2.0", ...m }));
  line({ id: 1, method: "initialize",
         params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "demo", version: "1" } } });
  line({ method: "notifications/initialized" });
  line({ id: 2, method: "tools/call", params: { name: "ostrel_callers", arguments: { symbol, depth: 2 } } });
' "$symbol")

echo
echo "ostrel_callers {\"symbol\": \"$symbol\", \"depth\": 2}:"
printf '%s\n' "$requests" | "$bin/ostrel-mcp" --project-path "$target" | node -e '
  const lines = require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean).map(JSON.parse);
  const answer = lines.find((m) => m.id === 2);
  if (!answer) { console.error("no answer from ostrel-mcp"); process.exit(1); }
  if (answer.error) { console.error(answer.error.message); process.exit(1); }
  console.log(JSON.stringify(JSON.parse(answer.result.content[0].text), null, 2));
'
