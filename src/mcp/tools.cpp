/*
 * Supplies the texts a client sees about the server: the name and description of each tool, and
 * the answer to the initialize request. The tool texts come from one walk over the tool table,
 * kept for the life of the process, and both the tool list and the lookup by name read that array.
 * The initialize answer is put together from constants on each call and depends on nothing the
 * client sent.
 */
#include "mcp/tools.h"

namespace ostrel::mcp {

namespace {

// Written by hand, unlike the tool list: a tool added to, renamed in or dropped from the table
// must be edited here too, as must the count of history tools. The adjacent literals join with
// nothing between them, so each piece carries its own trailing space.
constexpr std::string_view kInstructions =
    "Ostrel: security-aware code intelligence for the repository Tarvik indexed. Tools: "
    "ostrel_search (security-aware symbol search), ostrel_callers, ostrel_callees, ostrel_impact "
    "(change blast-radius + security risk), ostrel_structure, ostrel_security_review (open Wardline "
    "exposures), ostrel_threat_model (relational asset/threat/control posture), "
    "ostrel_reachable_exposures (exposures reachable through the call graph), "
    "ostrel_acceptance_register (who signed for each accepted risk and when that signature lapses), "
    "ostrel_untested_exposures (which declared exposure no test reaches, distinguishing a real gap "
    "from one we merely cannot resolve), ostrel_dead_code (what is unreferenced, contradictions "
    "first: unreachable code that declares an exposure), ostrel_dependencies (who imports/uses this, "
    "or what it is built on, with the model's word on each neighbour), ostrel_call_chain (how "
    "control gets from A to B and what declared boundary it crosses), ostrel_implementations (who "
    "implements this, and which implementations restate none of the trait's declared controls), "
    "ostrel_hotspots (what this repository keeps changing, ranked security-first and with the "
    "formula on the answer) ostrel_ownership (who to ask about a file, whether they are still "
    "committing here, and what the model says that file carries), ostrel_co_change (files that "
    "change together, and which pairs no import or call explains), ostrel_commit_mix (commit "
    "categories by month, week and author), ostrel_codemap (the whole repository as one ranked "
    "containment tree — read this FIRST on a repository you have not seen, it is what tells you what "
    "to ask the other tools about), and ostrel_query (a COMPOSED question: node filters — kind, "
    "language, path, name, visibility — crossed with a bounded traversal and with the threat model, "
    "so 'the functions in this crate carrying an exposure no control covers' or 'what this handler "
    "reaches that somebody signed for and whose signature has lapsed' is one query rather than four "
    "and a join by hand; its arguments are a typed structure rather than a query string, and every "
    "answer carries the query that ran, the bound that truncated it and the confidence tier each "
    "traversed row rests on). The four history tools (hotspots, ownership, co_change, commit_mix) "
    "mine git history in the bound checkout rather than reading the graph, and store nothing. Query "
    "the graph before editing security-relevant code to see who depends on a symbol and whether a "
    "change touches a declared asset or threat. EVERY answer carries the resolution facts for the "
    "edge type it walked: an empty result is far more often a statement about the index than about "
    "the code, and the verdict on each answer says which.";

}  // namespace

const std::array<ToolText, kToolCount>& tool_texts() {
  // Built on the first call; the language makes concurrent first callers wait for that one
  // initialisation, so later reads need no lock.
  static const auto texts = [] {
    std::array<ToolText, kToolCount> out;
    size_t i = 0;
    // Entries keep the table's order, the third tool visited landing in out[2], and list_tools
    // publishes them in that order. The index is unchecked, so kToolCount must equal the number of
    // tools visited.
    for_each_tool([&]<class Tool>() { out[i++] = {Tool::kName, Tool::description()}; });
    return out;
  }();
  return texts;
}

std::string_view tool_description(std::string_view name) {
  for (const auto& tool : tool_texts()) {
    if (tool.name == name) return tool.description;
  }
  // An unknown name gives an empty view, not an error.
  return {};
}

std::string_view instructions() { return kInstructions; }

// The protocol version is the server's own, whichever one the client asked for. The empty "tools"
// object is what announces tool support.
Json initialize_result() {
  return Json{
      {"protocolVersion", kProtocolVersion},
      {"capabilities", {{"tools", Json::object()}}},
      {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
      {"instructions", kInstructions},
  };
}

}  // namespace ostrel::mcp
