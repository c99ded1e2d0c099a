#include "mcp/tools.h"

namespace ostrel::mcp {

namespace {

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

const std::array<ToolText, kToolCount> kTools = {{
    {"ostrel_search",
     "Search the code graph for symbols by name, security-aware: results carry any Wardline "
     "threat-model context (assets, threats, controls) attached to each symbol. Prefer this over "
     "plain text search when working on security-relevant code — it tells you which matches touch a "
     "declared asset or threat. This is also the way to address a symbol: matching here is by "
     "substring, and each result carries an exact `address` (`file::symbol`) that ostrel_callers / "
     "ostrel_callees / ostrel_impact / ostrel_reachable_exposures accept."},
    {"ostrel_callers",
     "List the callers of a symbol — who invokes it — up to `depth` hops. Use before changing a "
     "function's signature or behaviour to see what depends on it. The symbol is addressed exactly "
     "(bare name, qualified name, or `file::symbol`); a name several symbols share returns an error "
     "listing them, because answering about an arbitrary one of them would be a confident wrong "
     "answer. The result names the symbol it resolved to in `resolved`."},
    {"ostrel_callees",
     "List the callees of a symbol — what it invokes — up to `depth` hops. Use to understand what a "
     "function depends on before editing it. Addressing rules are the same as ostrel_callers'; the "
     "result names the symbol it resolved to in `resolved`."},
    {"ostrel_impact",
     "Compute the transitive change-impact of a symbol: how many callers it reaches, which files are "
     "affected, and — in `security` — what the threat model declares about the IMPACTED SET rather "
     "than only about the symbol. That block is structured rather than prose: how many impacted "
     "symbols the model speaks about and how many it is silent about, declared exposures and how many "
     "are open by the node-scoped coverage rule, @confirmed exploitable steps, controls the impacted "
     "code is declared to uphold (changing one of those is how a control is removed by accident), "
     "whether a declared @boundary sits in the set, and the data classifications it handles — each "
     "annotated member carrying the node id its claim came from. The silence is typed too: a blank "
     "column on a graph carrying no Wardline annotations is a property of the index and says nothing "
     "about the code. `risk_level` is raised by reach AND by security signal; `recommendations` now "
     "derive their reach language from the report's own counts, so the block can no longer say "
     "'wide-reaching effects' above '1 files affected'. Call this BEFORE editing a symbol. Addressing "
     "rules are the same as ostrel_callers'; the result names the symbol it resolved to in `resolved`."},
    {"ostrel_structure",
     "Get the structural outline of a file, module, or the whole project: symbols, nesting, and "
     "stats. Use to orient in an unfamiliar area before diving into files."},
    {"ostrel_security_review",
     "Review the declared security exposures (Wardline @exposes: asset, threat, severity, CWE, "
     "rationale) in a file or across the project, each flagged mitigated or still open. This is the "
     "direct way to ask 'what are the security risks in this code, and which are unaddressed?' — call "
     "it before shipping a change, or with only_unmitigated=true to see just the open risks. Unlike "
     "ostrel_search, it surfaces exposures directly rather than only when you happen to search an "
     "annotated symbol."},
    {"ostrel_threat_model",
     "Get the repository's threat model as a relational graph: assets, threats, and controls, with "
     "each threat flagged mitigated (a control covers it) or open. This is the security POSTURE at "
     "the design level — which declared threats have a control and which don't — as opposed to "
     "ostrel_security_review's per-file exposure list. Use only_unmitigated=true for the relational "
     "open risks. Read it to understand the security design before changing it."},
    {"ostrel_reachable_exposures",
     "Find the Wardline security exposures REACHABLE through the call graph from a symbol — walk what "
     "this function transitively calls and report every @exposes on that surface, with the reaching "
     "depth and mitigation status. This is the join a plain call graph and a plain threat model "
     "cannot answer alone: 'if control enters here, what declared exposures does it touch?' — the "
     "security blast radius of an entry point. Use it on a handler or entry point to see which "
     "downstream code carries risk. The walk starts from exactly one symbol, addressed as in "
     "ostrel_callers; an ambiguous name is refused with its candidates rather than seeded from all of "
     "them."},
    {"ostrel_acceptance_register",
     "The repository's risk-acceptance register: every Wardline @accepts with the human who signed "
     "for it, the date that signature stops covering, and the asset and threat it covers. This is the "
     "governance question the other tools cannot answer — @accepts records a human DECISION, not a "
     "property of the code — and it is what an auditor, a compliance owner or a CISO actually asks "
     "for. Each row is classified expired / expiring / current / perpetual, so a risk that is open "
     "AGAIN because its acceptance lapsed is visible without reading dates by hand; use "
     "status=actionable for the ones that need a decision now. An acceptance nobody signed is "
     "reported `unattributed` (a finding), and a graph too old to record a signer is reported "
     "`unrecorded` (unknown) — read `graph_records` before concluding anything from a missing name."},
    {"ostrel_untested_exposures",
     "Which of the repository's DECLARED security exposures has no test reaching it. For every "
     "Wardline @exposes anchored to a symbol, walk the call graph backwards and report whether a test "
     "file reaches it, at what depth, and by which call path. This is sharper than a coverage report: "
     "it names the intersection of what the team said is risky and what nothing exercises. Read "
     "`test_files_indexed` first — false means the graph was built without the test suite and every "
     "verdict is an artefact. Then read the verdicts, which are FOUR states and not two, because most "
     "call edges in a graph do not resolve: `unreached_by_tests` is the finding (no test reaches it "
     "AND no unresolved call site anywhere names a symbol in its reverse closure); "
     "`unknown_test_names_it` means a TEST names the symbol through an edge the indexer could not "
     "resolve, so it may well be tested and must NOT be reported as untested; "
     "`unknown_unresolved_edges` means a source call site was dropped and a path could run through "
     "it; `not_anchored_to_symbol` means the annotation sits on a file and the question does not "
     "apply. Use verdict=actionable for everything no test demonstrably reaches, and "
     "verdict=unreached for the rows worth quoting. `classification` says how a file came to count as "
     "a test (path rules only, never symbol names) and `blind_spots` says what that cannot see — "
     "notably Rust `#[cfg(test)] mod tests`, which is invisible to the graph."},
    {"ostrel_dead_code",
     "What code is dead — and, first, which of it DECLARES a security exposure. Unreachable code "
     "carrying an @exposes is not a cleanup candidate: either the exposure is declared on code "
     "nothing reaches, or the graph failed to resolve the edges that reach it, and one of those two "
     "facts is wrong. Rows are ranked contradiction-first (unreferenced_declared_exposure, then "
     "_control, then _flagged_for_audit, then _model_silent) and a symbol the threat model speaks "
     "about is never dropped by the name heuristics that suppress ordinary candidates — "
     "`surfaced_despite` names the heuristic that would have. READ `edges` FIRST: 'unreferenced' is "
     "defined over inbound reference edges, and on this repository's own Rust graph 89% of `calls` "
     "edges terminate at an id the indexer could not place, so a row here is a statement about the "
     "index at least as often as about the code. Every row carries the written query's `confidence` "
     "and `might_be_used_via` (public API, handler pattern, derive/macro, FFI, serde) — a measurement "
     "of a naive version of this question put 39% of a real codebase in the answer, so never present "
     "a row as a bare verdict. `heuristics` publishes what the detector suppresses, including a "
     "measured over-match: its test-name patterns match the symbol NAME as substrings, so every "
     "`inspect*` is classified as test code and never reported."},
    {"ostrel_dependencies",
     "What depends on this, or what this depends on — with the security column on every neighbour. "
     "Use direction=dependents before changing a shared module to see who would feel it, and "
     "direction=dependencies to see what a file is built on. Each neighbour carries what the threat "
     "model declares about it, or says plainly that the model is silent, and the answer totals how "
     "many neighbours carry open exposures. READ `verdict` BEFORE READING AN EMPTY LIST AS 'NOTHING "
     "DEPENDS ON THIS'. A dependency walk follows imports/uses edges, and whether those resolve is a "
     "property of the language: on this repository's TypeScript tree 595 of 3,156 imports reach a "
     "real file node; on its Rust tree NONE of 385 do, because every `use` becomes a synthetic "
     "module: id. An empty answer there is reported `no_resolved_dependency_edges` — the index cannot "
     "answer — and never as an absence of dependents. For direction=dependencies the unplaced targets "
     "are returned rather than dropped: they are the third-party and standard-library modules the "
     "file is built on."},
    {"ostrel_call_chain",
     "How control gets from one symbol to another — the shortest path through the call graph — and "
     "what it crosses on the way. Every step carries its own security column, and `path_security` is "
     "the reading of the ROUTE rather than of any one symbol on it: whether the path crosses a "
     "declared @boundary and at which step, how many open exposures sit on it, how many @confirmed "
     "exploitable steps it touches, and how many steps the threat model says nothing about — that "
     "last one so a route that is mostly unmodelled cannot read as a route that is mostly clean. Use "
     "it to answer 'can untrusted input reach this sink, and what does it pass through'. A chain that "
     "is NOT found is not a claim that the two are unconnected: where the graph holds any call site "
     "it could not place — 7,803 of 8,749 on this crate's own graph — the verdict is "
     "`no_path_through_resolved_edges`, and `no_path` is reserved for a graph in which every recorded "
     "calls edge resolved. Both ends are addressed exactly; an ambiguous name is refused with its "
     "candidates."},
    {"ostrel_implementations",
     "Who implements this trait or interface — and, where the trait itself declares a control, which "
     "implementations restate none of it. That is the security question a plain 'who implements X' "
     "cannot ask: an interface is often where a control is DECLARED (a sanitiser, a scope gate, an "
     "auth check), and an implementation claiming none of it is the list worth reading — "
     "`implementations_restating_no_control` counts them and `controls_declared_on_trait` says what "
     "they would have had to claim. Not a finding on its own: a control is often upheld structurally "
     "rather than restated. Addressing is two exact lookups and `matched_via` says which produced "
     "each row — `trait_node` when the graph has a node for the trait, `unresolved_trait_name` when "
     "the edge points at the synthetic `unresolved:<Name>` id the indexer writes instead, which on a "
     "Rust graph is EVERY implements edge. The second arm matches on the trait's written name, so two "
     "distinct traits spelled the same are indistinguishable, and the row says so rather than "
     "presenting the union as one resolution. `note` states which kind of empty an empty answer is."},
    {"ostrel_query",
     "COMPOSE a question about the graph: filter, bounded traversal and the threat model in ONE "
     "query, instead of running four tools and joining the answers by hand. This is the tool for a "
     "question the named verbs cannot express — `the functions under src/auth that declare an "
     "exposure nothing mitigates`, `everything reachable from this handler that a control covers`, "
     "`the symbols somebody signed an @accepts for whose signature has lapsed`, `declared exposures "
     "no test reaches, in TypeScript only`. `select` picks the seed (all | a symbol addressed exactly "
     "| a substring search | a list of addresses | every node matching a filter); `traverse` expands "
     "it a bounded number of hops over chosen edge kinds in a chosen direction; `filter` and "
     "`security` choose which of the resulting nodes comes back. Filter on node kind, language, path, "
     "name and visibility. Narrow on security by declared exposure, whether it is open or covered, "
     "which control covers it, which threat or asset or CWE or severity it names, @confirmed, @audit, "
     "@boundary, @handles, an @accepts with its expiry state and signer, or `untested` for a declared "
     "exposure no test reaches. READ THREE THINGS ON EVERY ANSWER before the rows. `query.rendered` "
     "is the question that actually ran, clamps and defaults included — if it does not say what you "
     "meant, the rows are not what you meant. `truncation` names the bound that cut the answer and "
     "the number it cut at; an answer is never silently short. `confidence` states the floor that "
     "ran, and every traversed row carries the WEAKEST edge on its own shortest path plus "
     "`below_default_floor` — lowering `min_confidence` below 0.5 is legitimate and supported, but a "
     "row reached through a 0.3 bare-name inference says so rather than looking like a fact. Also "
     "read `model.annotations_indexed`: zero means every security column is blank because the graph "
     "carries no threat model, not because the code declares nothing. Set `explain_only` to render "
     "the query back without running it."},
    {"ostrel_hotspots",
     "What this repository keeps changing — and, first, what the threat model says about those files. "
     "Mined from `git log` in the bound checkout at the moment you ask: no index, no cache, nothing "
     "stored. `heat` is the sum over the commits touching a file of 0.5 ^ (age_days / "
     "half_life_days), so a change today counts 1.0 and one 90 days ago counts 0.5; "
     "`scoring.formula`, the half-life and the clock ride on every answer and each row carries the "
     "raw `commits`, the distinct `authors`, `days_since_last_change` and the three heaviest commits "
     "behind its score, so the number can be reconstructed rather than believed. Rows are ranked "
     "SECURITY-FIRST by default — changes_confirmed_exploit, then changes_open_exposure, then "
     "changes_flagged_for_audit, then changes_accepted_risk, then changes_declared_control, then "
     "model_silent_here — and every row also carries `heat_rank`, its position under pure heat, so "
     "nothing is hidden by the ordering. A file that changes often AND carries a declared exposure is "
     "a different fact from one that merely changes often, and where the model says nothing the row "
     "says which kind of nothing (`model_note` distinguishes a graph carrying no annotations at all "
     "from a model that was asked). What is deliberately NOT in the score: lines changed, because "
     "churn needs a content diff and that is the one git command class whose config hooks cannot be "
     "pinned against a hostile repository; merge commits; bulk commits over "
     "`bulk_commit_file_threshold` files; and commits by bot identities, each of which is listed in "
     "`history.excluded_authors` with the rule that matched so an exclusion can be argued with. "
     "Renames are followed — a history that stops at a rename attributes a file to whoever moved it — "
     "and `renamed_from` shows the chain."},
    {"ostrel_ownership",
     "Who do I ask about this file — and is there still anyone to ask. Reads the file's WHOLE history "
     "through renames (`--follow`), weights each author's commits by recency with the same half-life "
     "the hotspot score uses, and reports each author's share, their first and last touch, and the "
     "file's `bus_factor` (the fewest authors holding half its weighted history; 1 means one person "
     "carries it). The part a plain `git shortlog` cannot do is the SECOND question. Git cannot know "
     "whether someone has left, so this does not guess: every author carries `activity` — `active` "
     "(has committed somewhere in this repository inside `active_within_days`), `dormant`, or "
     "`absent_from_recent_history` — with the date behind it, and `who_to_ask` is therefore a ranked "
     "list with a REASON on each name rather than a bare name. When the person holding the file's "
     "knowledge is no longer committing, they are listed as `primary_author_inactive` (where the "
     "knowledge went, not someone to ask) alongside the most senior author who IS still active; when "
     "nobody who has touched the file is still active the answer is `orphaned` with the note saying "
     "who last knew it and when, because a name with no context is worse than none. The security "
     "column is the compliance half of the same question: the file's declared exposures, controls, "
     "audits and `@confirmed` rows travel with the answer, `unowned_control` fires when the file "
     "declares a control and nobody who has touched it is still around, and "
     "`signers_who_never_touched_the_file` names anyone who signed a risk acceptance recorded in a "
     "file they have never committed to — the decision and the code owned by different people. Where "
     "the model says nothing, `security.note` says which kind of nothing."},
    {"ostrel_co_change",
     "Which files change together in this repository's history, and which of those pairs NO import or "
     "call in the graph explains. Mined from one `git log --name-status` pass in the bound checkout, "
     "the same pass `ostrel_hotspots` runs, with the Tarvik desktop Coupling view's defaults. A pair "
     "the graph links is expected coupling; a pair it does not (`structural: none`) is hidden "
     "coupling — a change to one silently needs the other, which is where a fix that closes one half "
     "leaves the other open. Each pair carries its shared-commit support and confidence so the "
     "ranking can be checked. Nothing is stored."},
    {"ostrel_commit_mix",
     "What kind of work this repository's history is: commit categories overall, by UTC month and "
     "week for the whole team, and per author with a label earned from that author's mix — the Tarvik "
     "desktop Owners & History view. Mined from `git log` in the bound checkout with the same window "
     "and bot rules as `ostrel_hotspots`; nothing is stored. A category is inferred from the commit "
     "subject, so read it as a distribution, not as a claim about any one commit."},
    {"ostrel_codemap",
     "The whole repository as one deterministic containment tree — layers, folders and the files that "
     "matter inside them, each card carrying what the graph knows about it: how many symbols, how "
     "much is dead, how far it sits from an entry point, what it imports and what imports it, and the "
     "security cell (declared exposures, which of them nothing mitigates, confirmed exploits, "
     "controls, whether a trust boundary runs through it). Use it FIRST on a repository you have not "
     "seen: the named per-symbol verbs answer well once you know what to ask about, and this is what "
     "tells you. Cards are ranked by an importance formula that travels on the answer, so the "
     "ordering is checkable rather than a black box, and every truncation names what it dropped. "
     "Three absences are typed rather than zeroed and must be read that way: `findings` are NOT "
     "supplied here (this server reads a graph, not a scan store — use the findings tools for those, "
     "and never read an absent finding density as a clean subtree), history is `not_requested` when "
     "no checkout is bound, and a graph carrying no Wardline annotations says so on every security "
     "cell instead of reporting a clean threat model."},
}};

}  // namespace

const std::array<ToolText, kToolCount>& tool_texts() { return kTools; }

std::string_view tool_description(std::string_view name) {
  for (const auto& tool : kTools) {
    if (tool.name == name) return tool.description;
  }
  return {};
}

std::string_view instructions() { return kInstructions; }

Json initialize_result() {
  return Json{
      {"protocolVersion", kProtocolVersion},
      {"capabilities", {{"tools", Json::object()}}},
      {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
      {"instructions", kInstructions},
  };
}

}  // namespace ostrel::mcp
