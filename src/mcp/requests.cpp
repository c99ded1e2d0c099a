/*
 * Holds the field tables of the tools' argument records and the JSON form of a composed query with
 * nothing set. Each record_spec specialisation builds its table once through make_spec and hands
 * out a reference; read_request then finds a key in `info.fields` and stores the value through the
 * member pointer at the same index. The rows fix keys, kinds and published wording only: the
 * numeric defaults and caps named in the descriptions are not applied here. Reading assigns only
 * the keys a call gives, so an absent one keeps what the record's own initialisers set.
 */
#include "mcp/requests.h"

#include <initializer_list>

namespace ostrel::mcp {

// The clauses are spelled out in full, with null or an empty array where nothing is asked. The
// remaining values are the actual choices: select from `all`, order `security_first`, anchor
// `node`, security included and signatures not. They have to agree with
// kComposedQueryQueryDescription, which promises the whole graph with the threat model's column
// for an empty query. Json::array() is written out because an empty brace pair would not make an
// array.
Json empty_composed_query() {
  return Json{
      {"filter",
       {{"exclude_path_contains", Json::array()},
        {"kind", Json::array()},
        {"language", Json::array()},
        {"name_contains", nullptr},
        {"name_equals", nullptr},
        {"name_starts_with", nullptr},
        {"path_contains", nullptr},
        {"path_prefix", nullptr},
        {"visibility", Json::array()}}},
      {"include", {{"security", true}, {"signature", false}}},
      {"limit", nullptr},
      {"min_confidence", nullptr},
      {"order", "security_first"},
      {"security",
       {{"accepted", nullptr},
        {"anchor", "node"},
        {"asset", nullptr},
        {"at_trust_boundary", nullptr},
        {"confirmed", nullptr},
        {"control", nullptr},
        {"cwe", nullptr},
        {"declares_control", nullptr},
        {"declares_exposure", nullptr},
        {"exposure_open", nullptr},
        {"flagged_for_audit", nullptr},
        {"handles", Json::array()},
        {"severity", Json::array()},
        {"threat", nullptr},
        {"untested", nullptr}}},
      {"select", {{"from", "all"}}},
      {"traverse", nullptr},
  };
}

namespace {

template <class R>
struct FieldRow {
  std::string_view key;
  FieldKind kind;
  // The compiler accepts a pointer to a member of the wrong type as long as it is one of the
  // variant's alternatives. The mismatch shows only when a call gives the key: assign() then asks
  // the read value for the member's type and std::get throws. Changing a row's kind therefore
  // means checking the member's type too.
  FieldMember<R> member;
  std::string_view description;
};

template <class R>
RecordSpec<R> make_spec(std::string_view name, std::string_view description, bool refuses_unknown,
                        std::initializer_list<FieldRow<R>> rows) {
  RecordSpec<R> spec;
  spec.info.name = name;
  spec.info.description = description;
  spec.info.refuses_unknown = refuses_unknown;
  // Both vectors grow together, so index i names the same field in `info.fields` and in `members`.
  // Skipping or reordering one side alone would store a value in another field's member.
  for (const auto& row : rows) {
    spec.info.fields.push_back({row.key, row.kind, row.description});
    spec.members.push_back(row.member);
  }
  return spec;
}

// Published as the record's description, because with no fields there is no other place to tell a
// client what the tool reads.
constexpr std::string_view kCommitMixDescription =
    "`ostrel_commit_mix` takes no arguments; it reads the same history window the companion "
    "desktop application uses.";

// Describes the record as a whole, while the next constant describes its `query` field. The line
// breaks inside the text are part of what is published.
constexpr std::string_view kComposedQueryDescription =
    "The composed query's parameters ARE the typed structure.\n"
    "\n"
    "Not a wrapper around one: `query` is a [`GraphQuery`], so the JSON Schema\n"
    "this tool publishes to an agent is the schema of the thing that runs. There\n"
    "is no second spelling to keep in step, and there is no string for an agent to\n"
    "compose — which is the point. See `tarvik_ostrel::graph_query` for the\n"
    "argument.";

// The nesting described here matches the table below: `query` is one field of kind Query, handled
// by the composed query's own reader, and the record around it refuses unknown keys as well.
// Merging the clauses into the top level would need both this text and that arrangement changed.
constexpr std::string_view kComposedQueryQueryDescription =
    "The query. Every field is optional; an empty query is \"every node in the\n"
    "graph, first page, with the threat model's column on each row\".\n"
    "\n"
    "It is nested under `query` rather than merged into the top level of the\n"
    "request on purpose: merged, its fields would be read through a buffered map,\n"
    "and that silently switches off the query's refusal of unknown fields. A\n"
    "misspelled clause would then be read successfully with the clause left unset,\n"
    "and a dropped clause answers a wider question than the one that was asked.\n"
    "Nested, a misspelling is refused by name.";

}  // namespace

// Only `query` has to be given. `kind` is plain text and not optional text, so absence and an
// empty string mean the same to the tool, and a null is not among the values its kind takes.
template <>
const RecordSpec<SearchRequest>& record_spec<SearchRequest>() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; the language makes this first construction happen once even when threads race to it.
  // The views in the rows point at string literals and need no owner. The other tables rely on the
  // same pattern.
  static const auto spec = make_spec<SearchRequest>(
      "SearchRequest", "", false,
      {
          {"query", FieldKind::RequiredText, &SearchRequest::query,
           "Symbol name or substring to search for. This verb is the *discovery*\n"
           "half: it matches substrings, and every result carries the exact\n"
           "`address` the symbol-seeded verbs expect."},
          {"kind", FieldKind::Text, &SearchRequest::kind,
           "Optional kind filter: `function`, `class`, `method`, `struct`, … Empty =\n"
           "any kind."},
          {"max_results", FieldKind::OptionalCount, &SearchRequest::max_results,
           "Maximum results (default 20)."},
      });
  return spec;
}

// The record lets unknown keys through, so a misspelled optional one goes unnoticed: {"symbol":
// "evaluate", "dept": 3} is read with `depth` unset, and the caller gets the default of one hop.
template <>
const RecordSpec<SymbolRequest>& record_spec<SymbolRequest>() {
  static const auto spec = make_spec<SymbolRequest>(
      "SymbolRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &SymbolRequest::symbol,
           "The symbol to trace, addressed **exactly**: a bare name (`evaluate`), a\n"
           "qualified name (`Scanner.evaluate`), or a file-qualified one\n"
           "(`src/scan.ts::evaluate`, also written `src/scan.ts:evaluate`). This is\n"
           "not a search — a name several symbols share is refused with the list of\n"
           "candidates rather than resolved to one of them. Use `ostrel_search`\n"
           "to find a symbol, then pass the `address` it returns."},
          {"depth", FieldKind::OptionalCount, &SymbolRequest::depth,
           "How many hops to traverse (default 1)."},
      });
  return spec;
}

// A single required field: an empty arguments object is refused with "missing field `symbol`".
// Whether the name exists or is ambiguous can only be decided against the graph, after the record
// has been read.
template <>
const RecordSpec<ImpactRequest>& record_spec<ImpactRequest>() {
  static const auto spec = make_spec<ImpactRequest>(
      "ImpactRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &ImpactRequest::symbol,
           "The symbol whose change-impact to compute, addressed **exactly** — see\n"
           "`ostrel_callers` for the address forms. An ambiguous name is refused\n"
           "with its candidates, never resolved to an arbitrary one of them."},
      });
  return spec;
}

// Fields are read one at a time, so the link between `scope` and `path` lives only in the wording:
// {"scope": "file"} without a path is read successfully. The three scope words are likewise plain
// text to this table.
template <>
const RecordSpec<StructureRequest>& record_spec<StructureRequest>() {
  static const auto spec = make_spec<StructureRequest>(
      "StructureRequest", "", false,
      {
          {"scope", FieldKind::RequiredText, &StructureRequest::scope,
           "Scope: `file`, `module`, or `project`."},
          {"path", FieldKind::OptionalText, &StructureRequest::path,
           "Path to scope the structure to, when `scope` is `file`/`module`."},
          {"depth", FieldKind::OptionalCount, &StructureRequest::depth,
           "Nesting depth (default 2)."},
      });
  return spec;
}

// Nothing is required, so an empty object is a complete call and reviews the whole project. `file`
// may be null or left out with the same meaning; `only_unmitigated` is a plain boolean, for which
// only leaving it out selects the default.
template <>
const RecordSpec<SecurityReviewRequest>& record_spec<SecurityReviewRequest>() {
  static const auto spec = make_spec<SecurityReviewRequest>(
      "SecurityReviewRequest", "", false,
      {
          {"file", FieldKind::OptionalText, &SecurityReviewRequest::file,
           "Restrict the review to one file path. Omit to review the whole project."},
          {"only_unmitigated", FieldKind::FlagFalse, &SecurityReviewRequest::only_unmitigated,
           "Return only exposures that are NOT yet mitigated — the open risks. Default\n"
           "false (return all, each flagged mitigated or not)."},
      });
  return spec;
}

// The flag shares its name with the one in the security review but filters something else: threats
// without a mitigating control here, single exposures there. Rewording one description should not
// be copied to the other.
template <>
const RecordSpec<ThreatModelRequest>& record_spec<ThreatModelRequest>() {
  static const auto spec = make_spec<ThreatModelRequest>(
      "ThreatModelRequest", "", false,
      {
          {"only_unmitigated", FieldKind::FlagFalse, &ThreatModelRequest::only_unmitigated,
           "Return only threats with no mitigating control — the open risks. Default\n"
           "false (return every threat, each flagged mitigated or not)."},
      });
  return spec;
}

// The cap of 20 is wording, not a rule of the row: a `max_depth` of 50 is stored as 50, since
// numbers out of range are left for the tool to clamp.
template <>
const RecordSpec<ReachableExposuresRequest>& record_spec<ReachableExposuresRequest>() {
  static const auto spec = make_spec<ReachableExposuresRequest>(
      "ReachableExposuresRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &ReachableExposuresRequest::symbol,
           "The symbol (function/method) to start from — control entering here.\n"
           "Addressed **exactly**; see `ostrel_callers` for the address forms.\n"
           "The walk starts from one symbol, so an ambiguous name is refused rather\n"
           "than seeded from every match."},
          {"max_depth", FieldKind::OptionalCount, &ReachableExposuresRequest::max_depth,
           "How many call hops to walk (default 6, capped at 20)."},
      });
  return spec;
}

// Apart from the day count these are free texts to the reader. A date in the wrong form or an
// unknown `status` word passes this stage as long as it is a string of at most 4096 characters, so
// a new state has to be added to the tool as well as to the wording here. `expiring_within_days`
// is stored in 32 bits and needs the matching kind.
template <>
const RecordSpec<AcceptanceRegisterRequest>& record_spec<AcceptanceRegisterRequest>() {
  static const auto spec = make_spec<AcceptanceRegisterRequest>(
      "AcceptanceRegisterRequest", "", false,
      {
          {"as_of", FieldKind::OptionalText, &AcceptanceRegisterRequest::as_of,
           "The date to evaluate expiry against, `YYYY-MM-DD`. Omit for today. Set\n"
           "it to ask what will have lapsed by a future date — an audit, a release,\n"
           "the end of the quarter."},
          {"expiring_within_days", FieldKind::OptionalCount32, &AcceptanceRegisterRequest::expiring_within_days,
           "How many days ahead count as `expiring` rather than `current`\n"
           "(default 30)."},
          {"status", FieldKind::OptionalText, &AcceptanceRegisterRequest::status,
           "Keep only one expiry state: `expired`, `expiring`, `current`,\n"
           "`perpetual` (signed with no end date), `malformed` (a stored `until`\n"
           "that is not a calendar date), `unrecorded` (this graph has no expiry\n"
           "column), or `actionable` (= expired + expiring). Omit for all. An\n"
           "unrecognised value is refused with the list rather than matching\n"
           "nothing."},
          {"attribution", FieldKind::OptionalText, &AcceptanceRegisterRequest::attribution,
           "Keep only one attribution state: `signed`, `unattributed` (Wardline\n"
           "parsed the acceptance and nobody's name is on it — itself a finding), or\n"
           "`unrecorded` (this graph has no signer column, so its silence means\n"
           "nothing). Omit for all."},
      });
  return spec;
}

// `max_depth` counts calls, not the functions in between: a test that reaches the exposure through
// five helpers makes six calls and is just inside the default of 6, while a sixth helper would put
// it out of reach. The `verdict` words are published here but not compared with anything by the
// table.
template <>
const RecordSpec<UntestedExposuresRequest>& record_spec<UntestedExposuresRequest>() {
  static const auto spec = make_spec<UntestedExposuresRequest>(
      "UntestedExposuresRequest", "", false,
      {
          {"max_depth", FieldKind::OptionalCount, &UntestedExposuresRequest::max_depth,
           "How many call hops to walk backwards from each exposure before giving\n"
           "up (default 6, clamped to 1..=20). It is echoed on the answer, because a\n"
           "depth is a claim about what \"reaches\" means: at 1, only a test that\n"
           "calls the exposed symbol directly counts; at 6, one that reaches it\n"
           "through five helpers does too. Every reached row also carries its own\n"
           "depth and the call path, so the horizon never has to be guessed from the\n"
           "verdict."},
          {"verdict", FieldKind::OptionalText, &UntestedExposuresRequest::verdict,
           "Keep only one verdict: `unreached` (no test reaches it and no\n"
           "unresolved call site anywhere names a symbol in its reverse closure —\n"
           "the finding), `unknown` (either unknown state), `unknown_test_names_it`\n"
           "(a TEST has an unresolved call naming it, so we cannot tell — never\n"
           "report these as untested), `unknown_unresolved_edges` (a source file\n"
           "does), `reached`, `not_anchored` (the annotation sits on a file, not a\n"
           "symbol, so a call graph cannot answer), or `actionable` (= unreached +\n"
           "both unknowns, i.e. every exposure no test demonstrably reaches). Omit\n"
           "for all. An unrecognised value is refused with the list rather than\n"
           "matching nothing."},
          {"include_test_files", FieldKind::FlagFalse, &UntestedExposuresRequest::include_test_files,
           "Return the classified test files themselves, path by path with the rule\n"
           "that matched, so the classification can be audited rather than trusted.\n"
           "Default false."},
      });
  return spec;
}

// The floor and the ranking work on numbers the description explains: a public symbol starts at
// 0.9, loses 0.3 and stands at 0.6, so the default floor of 0.5 keeps it and a floor of 0.7 drops
// it. The value is held in single precision, so a floor of 0.6 is stored as the nearest float and
// not exactly.
template <>
const RecordSpec<DeadCodeRequest>& record_spec<DeadCodeRequest>() {
  static const auto spec = make_spec<DeadCodeRequest>(
      "DeadCodeRequest", "", false,
      {
          {"limit", FieldKind::OptionalCount, &DeadCodeRequest::limit,
           "Maximum rows (default 100, capped at 2000). Applied AFTER ranking, so a\n"
           "small limit still returns the contradictions first."},
          {"min_confidence", FieldKind::OptionalFloat, &DeadCodeRequest::min_confidence,
           "The written query's confidence floor, 0.0..1.0 (default 0.5). It does\n"
           "double duty in the library — it is also the edge-confidence floor — and\n"
           "a value above 0.6 silently drops every public symbol, which starts at\n"
           "0.9 and loses 0.3 for being public. Rows recovered because the threat\n"
           "model speaks about them are not scored and are not filtered by it."},
          {"verdict", FieldKind::OptionalText, &DeadCodeRequest::verdict,
           "Keep only one verdict: `unreferenced_declared_exposure` (alias\n"
           "`exposure`), `unreferenced_declared_control` (`control`),\n"
           "`unreferenced_flagged_for_audit` (`audit`),\n"
           "`unreferenced_model_silent` (`silent`), or `contradiction` for every row\n"
           "the model speaks about. Omit for all. An unrecognised value is refused\n"
           "with the list rather than matching nothing."},
      });
  return spec;
}

// `transitive` is the flag kind that means true when absent. The kind does not set it: reading
// leaves an absent field untouched, so the true must come from the member's initialiser in the
// record. Changing the default means changing the initialiser, the kind and the wording together.
template <>
const RecordSpec<DependencyRequest>& record_spec<DependencyRequest>() {
  static const auto spec = make_spec<DependencyRequest>(
      "DependencyRequest", "", false,
      {
          {"symbol", FieldKind::RequiredText, &DependencyRequest::symbol,
           "The node whose neighbours to list, addressed **exactly** — see\n"
           "`ostrel_callers` for the address forms. A dependency edge connects\n"
           "files, so this is usually a file node: `ostrel_search` returns the\n"
           "address to pass."},
          {"direction", FieldKind::OptionalText, &DependencyRequest::direction,
           "`dependents` (who imports/uses this — aliases `inbound`, `who_uses`) or\n"
           "`dependencies` (what this imports/uses — aliases `outbound`, `uses`).\n"
           "Default `dependents`."},
          {"max_depth", FieldKind::OptionalCount, &DependencyRequest::max_depth,
           "Hops to walk (default 3, clamped to 1..=20)."},
          {"transitive", FieldKind::FlagTrue, &DependencyRequest::transitive,
           "Walk past the direct neighbours (default true). The returned `direct`\n"
           "list is the direct neighbours either way; `transitive_total` is the\n"
           "whole walk's count."},
      });
  return spec;
}

// With both ends missing, `from` is the one reported, because required fields are checked in row
// order. A wrong value is reported before a missing field: {"max_depth": "3"} is refused for the
// type of `max_depth` and not for the absent `from`.
template <>
const RecordSpec<CallChainRequest>& record_spec<CallChainRequest>() {
  static const auto spec = make_spec<CallChainRequest>(
      "CallChainRequest", "", false,
      {
          {"from", FieldKind::RequiredText, &CallChainRequest::from,
           "Where control starts, addressed **exactly**."},
          {"to", FieldKind::RequiredText, &CallChainRequest::to,
           "Where it is meant to arrive, addressed **exactly**."},
          {"max_depth", FieldKind::OptionalCount, &CallChainRequest::max_depth,
           "Hops to search (default 10, clamped to 1..=25)."},
      });
  return spec;
}

// The row looks like the other symbol fields, and reading treats it the same. The different
// handling of a name without a node is the tool's, which is why the description spells it out for
// the client.
template <>
const RecordSpec<ImplementationsRequest>& record_spec<ImplementationsRequest>() {
  static const auto spec = make_spec<ImplementationsRequest>(
      "ImplementationsRequest", "", false,
      {
          {"trait_symbol", FieldKind::RequiredText, &ImplementationsRequest::trait_symbol,
           "The trait or interface. Unlike every other symbol-seeded verb here, a\n"
           "name this graph has no node for is **not** refused: on a Rust graph\n"
           "every `implements` edge points at a synthetic `unresolved:<Name>` id and\n"
           "that arm is the whole answer. An AMBIGUOUS name is still refused —\n"
           "several traits of that name is exactly when a union would be presented\n"
           "under one name."},
      });
  return spec;
}

// The one table here that passes true for `refuses_unknown`: {"qurey": {}} is refused, where
// another record would drop the key and run a wider query than was asked. `query` itself is not
// required, since only required texts are, so an empty object is accepted. The text limit does not
// cover it either, as its kind is not a text.
template <>
const RecordSpec<ComposedQueryRequest>& record_spec<ComposedQueryRequest>() {
  static const auto spec = make_spec<ComposedQueryRequest>(
      "ComposedQueryRequest", kComposedQueryDescription, true,
      {
          {"query", FieldKind::Query, &ComposedQueryRequest::query,
           kComposedQueryQueryDescription},
          {"explain_only", FieldKind::FlagFalse, &ComposedQueryRequest::explain_only,
           "Render the query back without running it — validation, defaulting,\n"
           "clamping and group expansion applied, no database read. Use it to check\n"
           "what a query WOULD do before asking an expensive one."},
      });
  return spec;
}

template <>
const RecordSpec<HotspotsRequest>& record_spec<HotspotsRequest>() {
  static const auto spec = make_spec<HotspotsRequest>(
      "HotspotsRequest", "", false,
      {
          {"window_days", FieldKind::OptionalCount32, &HotspotsRequest::window_days,
           "Days of history to read (default 365, capped at 3650). `0` reads all\n"
           "history. It is echoed on the answer, because a window is a claim about\n"
           "what \"often\" means: a file that was hot two years ago is not hot, and a\n"
           "window too wide reports archaeology as activity. `truncated_by_window`\n"
           "says whether history exists before the window started."},
          {"half_life_days", FieldKind::OptionalDouble, &HotspotsRequest::half_life_days,
           "Half-life of a commit's contribution, in days (default 90). A change\n"
           "today counts 1.0, one a half-life ago counts 0.5. Raise it to rank by\n"
           "long-run churn, lower it to rank by what is moving this month."},
          {"bulk_commit_file_threshold", FieldKind::OptionalCount, &HotspotsRequest::bulk_commit_file_threshold,
           "A commit touching more files than this is treated as bulk — a reformat,\n"
           "a dependency bump, a mass move — and excluded from scoring (default 50;\n"
           "`0` disables the exclusion). Bulk commits are still counted and the\n"
           "heaviest are listed on the answer, never silently dropped."},
          {"include_bots", FieldKind::FlagFalse, &HotspotsRequest::include_bots,
           "Count commits by identities the published bot rules match (default\n"
           "false). Read `history.excluded_authors` before turning this on: every\n"
           "excluded identity is listed there with the rule that matched it, so a\n"
           "false positive is visible rather than being a missing name."},
          {"rank_by", FieldKind::OptionalText, &HotspotsRequest::rank_by,
           "`security` (default) ranks by verdict class first and heat within a\n"
           "class; `heat` ranks by the score alone. Every row carries `heat_rank`\n"
           "either way, so both orderings are legible from one answer."},
          {"verdict", FieldKind::OptionalText, &HotspotsRequest::verdict,
           "Keep only one verdict: `changes_confirmed_exploit` (alias `confirmed`),\n"
           "`changes_open_exposure` (`exposure`), `changes_flagged_for_audit`\n"
           "(`audit`), `changes_accepted_risk` (`accepted`),\n"
           "`changes_declared_control` (`control`), `model_silent_here` (`silent`),\n"
           "or `declared` for every row the model speaks about. Omit for all. An\n"
           "unrecognised value is refused with the list rather than matching\n"
           "nothing."},
          {"limit", FieldKind::OptionalCount, &HotspotsRequest::limit,
           "Rows to return (default 25, capped at 500). Applied AFTER ranking."},
      });
  return spec;
}

// Two day counts with different jobs: `active_within_days` decides whether an author still counts
// as reachable, and `half_life_days` only weighs old commits against new ones. The first is a
// 32-bit whole number, the second a double that may hold a fraction such as 0.5.
template <>
const RecordSpec<OwnershipRequest>& record_spec<OwnershipRequest>() {
  static const auto spec = make_spec<OwnershipRequest>(
      "OwnershipRequest", "", false,
      {
          {"file", FieldKind::RequiredText, &OwnershipRequest::file,
           "The file to ask about, relative to the repository root and spelled as\n"
           "the graph spells it. An absolute path, a `..` component or a leading `-`\n"
           "is refused: this reaches git as a pathspec, and history is only ever\n"
           "mined inside the repository the server was bound to at launch."},
          {"active_within_days", FieldKind::OptionalCount32, &OwnershipRequest::active_within_days,
           "How recently an author must have committed ANYWHERE in this repository\n"
           "to count as someone you can still ask (default 90 days). This is the\n"
           "knob behind `active` / `dormant` / `absent_from_recent_history`, and it\n"
           "is the only evidence git has about whether a person is still around —\n"
           "it is never a claim about employment."},
          {"half_life_days", FieldKind::OptionalDouble, &OwnershipRequest::half_life_days,
           "Half-life of a commit's contribution to an author's share, in days\n"
           "(default 90). The file's whole history is read either way; this decides\n"
           "how much the last year outweighs the first."},
          {"include_bots", FieldKind::FlagFalse, &OwnershipRequest::include_bots,
           "Count commits by identities the published bot rules match (default\n"
           "false)."},
      });
  return spec;
}

// Both fields are optional, so an empty object asks for the defaults. A pair that shares two
// commits is left out at the default support of 3 and comes in when the caller passes 2.
template <>
const RecordSpec<CoChangeRequest>& record_spec<CoChangeRequest>() {
  static const auto spec = make_spec<CoChangeRequest>(
      "CoChangeRequest", "", false,
      {
          {"min_support", FieldKind::OptionalCount, &CoChangeRequest::min_support,
           "Fewest commits a pair must share to be reported (default 3). Lower it\n"
           "on a young repository; a pair seen once is noise, not coupling."},
          {"max_pairs", FieldKind::OptionalCount, &CoChangeRequest::max_pairs,
           "Most pairs returned (default 300), strongest first."},
      });
  return spec;
}

// With no rows there is nothing to look up or miss: an object with whatever keys is accepted and
// its keys are dropped, while arguments that are not an object are still refused.
template <>
const RecordSpec<CommitMixRequest>& record_spec<CommitMixRequest>() {
  static const auto spec = make_spec<CommitMixRequest>(
      "CommitMixRequest", kCommitMixDescription, false,
      {});
  return spec;
}

// `include_history` is true when absent, so the record's initialiser has to say so, as with
// `transitive` above. The two ceilings are independent: one limits the whole document, the other
// the children shown under a single parent, so a folder of 80 files is cut to 60 by default even
// in a document far below 1500 nodes.
template <>
const RecordSpec<CodeMapRequest>& record_spec<CodeMapRequest>() {
  static const auto spec = make_spec<CodeMapRequest>(
      "CodeMapRequest", "", false,
      {
          {"include_history", FieldKind::FlagTrue, &CodeMapRequest::include_history,
           "Mine git history for churn and hotspots as well (default true). Needs\n"
           "the checkout `--project-path` bound; without one, history is reported as\n"
           "not-requested rather than as zero."},
          {"max_nodes", FieldKind::OptionalCount, &CodeMapRequest::max_nodes,
           "A ceiling on the whole document (default 1500). When the tree exceeds\n"
           "it, the lowest-scoring FILE cards are dropped — never a folder or a\n"
           "layer, so the shape and every rollup survive — and each parent that lost\n"
           "children says so."},
          {"max_children_per_parent", FieldKind::OptionalCount, &CodeMapRequest::max_children_per_parent,
           "Children emitted per parent before the tail is cut and named\n"
           "(default 60)."},
      });
  return spec;
}

}  // namespace ostrel::mcp
