/*
 * Lists the types that implement a trait or interface, or that subclass a class, by reading the
 * edges that end at it, and attaches a security column to each. Edges may end at the trait's node
 * or at a synthetic id made from its written name, so both are looked up and the hits are merged
 * into one row per node. Edges that start at no known node are collected apart and reported as a
 * count with examples. The lookups take the read lock one by one and release it; the report then
 * takes its own guard for the security index, the edge figures and the language notes. Which note
 * is given depends on what the lookups found.
 */
#include "queries/implementations.h"

#include <algorithm>
#include <cassert>
#include <set>
#include <unordered_set>

#include "queries/capability_queries.h"
#include "repo/languages.h"
#include "util/keyed_hash.h"
#include "util/text.h"

namespace ostrel::queries {

namespace {

// Every edge's start, with its node's columns where it names one (NULL
// where it names none).
const std::string kImplementersSql = "SELECT " + std::string(kNodeColumns) +
                                     ", e.from_id FROM graph_edges e LEFT JOIN graph_nodes n ON e.from_id = n.id "
                                     "WHERE e.to_id = ?1 AND e.edge_type = ?2 ORDER BY e.from_id";

// The most ids of implementers without a node an answer names.
constexpr size_t kWithoutNodeExamples = 10;

// Continues a sentence that to_json begins with the count, as in "3 implementers are not listed
// although ...", so its opening words must read on from there.
constexpr std::string_view kWithoutNodeNote =
    "not listed although an edge says it implements this: the edge starts at the file that holds the impl "
    "block or class and the type's name as written there (the id file::Type), and that file declares no "
    "symbol of the name: the type is declared in another file, made by a macro, or is none of the project's "
    "(a type of the standard library or of a dependency, a reference, a tuple or a generic parameter), so the "
    "graph has no node to list for it";

constexpr std::string_view kFoundNote =
    "implementations found; matched_via on each row says whether it was reached through the trait's node or "
    "through the name the indexer wrote when it could not place the trait";
constexpr std::string_view kNoEdgesNote =
    "this graph recorded no `implements` edge at all — the answer is empty because nothing was indexed, not "
    "because nothing implements this";
constexpr std::string_view kAllSyntheticNote =
    "every `implements` edge in this graph points at a synthetic unresolved:<TraitName> id; no edge names this "
    "trait under that spelling either";
constexpr std::string_view kNoneNote = "no `implements` edge names this trait, by node id or by written name";
// Edges name the trait, but none starts at a node the answer can list.
constexpr std::string_view kOnlyWithoutNodeNote =
    "no implementation can be listed, though edges name this trait: each starts at a type the graph holds no "
    "node for (counted and named under implementors_without_node)";
constexpr std::string_view kNoSubclassNote =
    "no `implements` or `extends` edge names this class, by node id or by written name: nothing in this graph "
    "implements or extends it";
// The language notes are used in two ways, alone for a resolved trait and after "in <language>, "
// when several are joined, so their wording has to fit both.
constexpr std::string_view kGoNote =
    "Go interfaces are satisfied structurally, and the indexer records no `implements` edge for them: an empty "
    "answer for a Go interface says nothing about which types implement it";
// The extractors record a heritage type only as a plain (Java) or dotted
// (TypeScript) name: an implementer that writes type arguments is not linked.
constexpr std::string_view kJavaHeritageNote =
    "the indexer records an `implements` or `extends` edge only where the type is written as a plain name: "
    "classes that name this type with type arguments or qualified (`implements Formatter<PetType>`, "
    "`implements api.Formatter`) are not listed, so an empty or short answer does not say that none do";
constexpr std::string_view kTypeScriptHeritageNote =
    "the indexer records an `implements` or `extends` edge only where the type is written as a name: "
    "classes that name this type with type arguments (`implements Formatter<T>`) are not listed, so an empty "
    "or short answer does not say that none do";

// The languages whose note a trait that resolved to no node gets, when the
// graph holds files of them and nothing was found, in this order.
constexpr Language kUnseenHeritageLanguages[] = {Language::Go, Language::Java, Language::TypeScript};

// The note of a language as it reads for a trait of that language.
std::string_view note_of(Language language) {
  switch (language) {
    case Language::Go: return kGoNote;
    case Language::Java: return kJavaHeritageNote;
    case Language::TypeScript: return kTypeScriptHeritageNote;
    // An empty view stands for "no caveat"; language_note turns it into an absent value.
    default: return {};
  }
}

// Whether the graph holds a file of the language: a file node whose path
// ends in one of its extensions (LIKE compares ASCII case-blind, as the
// extensions are read). The patterns are the language table's own.
sqlite::Result<bool> holds_files_of(sqlite::Connection& conn, Language language) {
  std::string sql = "SELECT EXISTS(SELECT 1 FROM graph_nodes WHERE level = 2 AND (";
  const LanguageSpec* spec = language_spec(language);
  // Without extensions the loop would add nothing and leave "AND ()", which is not valid SQL.
  assert(spec && !spec->extensions.empty() && "a language of the note has a row and extensions");
  for (size_t i = 0; i < spec->extensions.size(); ++i) {
    // The extension is pasted into the statement, not bound, so a quote, % or _ in a table entry
    // would change the query or its pattern. Two extensions a and b give file_path LIKE '%.a' OR
    // file_path LIKE '%.b'.
    sql += std::string(i ? " OR " : "") + "file_path LIKE '%." + std::string(spec->extensions[i]) + "'";
  }
  auto found = conn.query_int64(sql + "))");
  if (!found) return unexpected(std::move(found).error());
  return *found != 0;
}

// One lookup's implementer with the lookup that found it.
struct Found {
  NodeRow node;
  MatchedVia via;
  // A view of one of the string literals in look_up, so it outlives the vector of kinds it is
  // copied from.
  std::string_view edge_kind;
};

// The threats the column's controls name, in list order.
std::vector<std::string> control_threats(const security::SecurityColumn& column) {
  std::vector<std::string> threats;
  for (const auto& note : column.controls) {
    // Controls that name no threat are skipped, since there is nothing to compare them by;
    // repeated threats are kept.
    if (note.threat) threats.push_back(*note.threat);
  }
  return threats;
}

// True only when the trait declares controls and the implementer names none of their threats. For
// a trait controlling T1 and T2, an implementer with T2 gives false, and one with T3 or with no
// controls gives true. One shared threat is enough; the implementer need not restate them all.
bool restates_none(const security::SecurityColumn& column, const std::vector<std::string>& trait_controls) {
  // A trait without controls leaves nothing to restate, so its implementers are not flagged.
  if (trait_controls.empty()) return false;
  return std::none_of(column.controls.begin(), column.controls.end(), [&](const security::AnnotationNote& note) {
    return note.threat &&
           std::find(trait_controls.begin(), trait_controls.end(), *note.threat) != trait_controls.end();
  });
}

// The implementers the lookups reach, and the ids of those without a node.
struct LookedUp {
  std::vector<Found> found;
  // A set, because several lookups can meet the same start. It also fixes the id order, so the
  // examples in the answer do not depend on which lookup ran first.
  std::set<std::string> without_node;
};

// The lookups in order: the trait's node, then the written name's synthetic
// id, through `implements` edges and then, for a class whose subclasses
// implement it, through `extends` edges. The trait is never its own row.
// Each lookup also collects the edges' starts that name no node.
Expected<LookedUp, QueryError> look_up(const Ostrel& graph, const std::optional<NodeRow>& trait,
                                       const std::string& written, bool read_extends) {
  // The order of this list decides which claim a row reports, because rows_of keeps the first hit
  // for a node. With neither a trait node nor a written name the list stays empty and so does the
  // result.
  std::vector<std::pair<std::string, MatchedVia>> targets;
  if (trait) targets.emplace_back(trait->id, MatchedVia::TraitNode);
  // An empty name is skipped, as it would otherwise search for the bare prefix "unresolved:".
  if (!written.empty()) targets.emplace_back("unresolved:" + written, MatchedVia::UnresolvedTraitName);
  std::vector<std::string_view> kinds = {"implements"};
  if (read_extends) kinds.push_back("extends");
  LookedUp looked;
  // Kinds form the outer loop, so an `implements` edge found through the written name still wins
  // over an `extends` edge found through the trait's node.
  for (std::string_view kind : kinds) {
    for (const auto& [id, via] : targets) {
      // Each call takes and releases its own read guard, so look_up has to run before the report
      // takes one.
      auto implementers = implementations_of(graph, id, kind);
      if (!implementers) return unexpected(std::move(implementers).error());
      for (auto& node : implementers->nodes) {
        // Applies only when the trait has a node; without one there is no id to compare with.
        if (!trait || node.id != trait->id) looked.found.push_back({std::move(node), via, kind});
      }
      looked.without_node.insert(implementers->without_node.begin(), implementers->without_node.end());
    }
  }
  return looked;
}

// One row per implementer, the first lookup's claim winning, by file then line.
std::vector<ImplementationRow> rows_of(std::vector<Found> found, const security::SecurityIndex& index,
                                       const std::vector<std::string>& trait_controls) {
  std::vector<ImplementationRow> rows;
  std::unordered_set<std::string, KeyedTextHash> taken;
  for (auto& [node, via, kind] : found) {
    // Reached when an implementer has several matching edges or was hit by more than one lookup,
    // for instance through both `implements` and `extends`.
    if (!taken.insert(node.id).second) continue;
    // The last two fields are placeholders: the column needs the row's own address and file, and
    // the control check needs the column.
    ImplementationRow row{node.id, node.name, std::string(node.file()), node.line_start, via, std::string(kind),
                          false, {}};
    row.security = index.column(row.address, row.file);
    row.restates_no_trait_control = restates_none(row.security, trait_controls);
    rows.push_back(std::move(row));
  }
  // The sort is stable, so types on the same line of one file stay in the order the lookups found
  // them.
  std::stable_sort(rows.begin(), rows.end(), [](const ImplementationRow& a, const ImplementationRow& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return rows;
}

}  // namespace

// Reads the starts of all edges of one type into one node. A start with several such edges repeats
// in `nodes`, and rows_of removes the repeats; starts without a node go to `without_node` instead.
Expected<Implementers, QueryError> implementations_of(const Ostrel& graph, std::string_view node_id,
                                                      std::string_view edge_type) {
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  Implementers found;
  const auto keep = [&found](const sqlite::Statement& row) -> sqlite::Result<void> {
    // Column 0 is the node's id, which the LEFT JOIN leaves NULL when the edge's start matches no
    // node. That is an expected case here, so it is read as an optional and not treated as an
    // error.
    auto id = row.get<std::optional<std::string>>(0);
    if (!id) return unexpected(std::move(id).error());
    if (id->has_value()) {
      auto node = read_node_row(row);
      if (!node) return unexpected(std::move(node).error());
      found.nodes.push_back(std::move(*node));
      return {};
    }
    // The edge's start follows the node columns in the SELECT, which makes kNodeColumnCount its
    // zero-based index. Changing the select list without this line would read the wrong column.
    auto start = row.get<std::string>(kNodeColumnCount);
    if (!start) return unexpected(std::move(start).error());
    // In id order, so a start of several edges comes in a run.
    if (found.without_node.empty() || found.without_node.back() != *start) found.without_node.push_back(*start);
    return {};
  };
  if (auto read = required(read_rows(guard->conn(), kImplementersSql, {}, keep, node_id, edge_type), {}); !read) {
    return unexpected(QueryError::database(std::move(read).error()));
  }
  return found;
}

// Decides two things for the report: whether `extends` edges are followed too, and which note an
// empty answer gets. A class in another language, Java for example, is looked up through
// `implements` edges only.
bool reads_extends(const NodeRow& trait) {
  if (trait.node_type != "class") return false;
  const Language language = language_from_path(trait.file());
  return language == Language::Python || language == Language::Ruby || language == Language::JavaScript ||
         language == Language::TypeScript;
}

// Looks only at the trait's file and not at the number of rows, so the caveat also accompanies an
// answer that did find implementers.
std::optional<std::string> language_note(const NodeRow& trait) {
  const std::string_view note = note_of(language_from_path(trait.file()));
  if (note.empty()) return std::nullopt;
  return std::string(note);
}

// Used when the trait's own language is unknown: it gathers the caveat of each listed language
// that the graph holds files of. A graph with Go and Java files gets both notes, Go first,
// separated by "; ", and a graph with none of the three gets no note.
sqlite::Result<std::optional<std::string>> graph_language_note(sqlite::Connection& conn) {
  std::string joined;
  for (const Language language : kUnseenHeritageLanguages) {
    auto holds = holds_files_of(conn, language);
    // A failed probe is returned as an error, so that it does not pass for a language the graph
    // lacks.
    if (!holds) return unexpected(std::move(holds).error());
    if (!*holds) continue;
    if (!joined.empty()) joined += "; ";
    joined += "in " + std::string(language_spec(language)->name) + ", " + std::string(note_of(language));
  }
  if (joined.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(joined));
}

std::string_view to_text(MatchedVia via) {
  return via == MatchedVia::TraitNode ? "trait_node" : "unresolved_trait_name";
}

Json to_json(const ImplementationRow& row) {
  return Json{{"address", row.address},
              {"name", row.name},
              {"file", row.file},
              {"line", row.line},
              {"matched_via", to_text(row.matched_via)},
              {"edge_kind", row.edge_kind},
              {"restates_no_trait_control", row.restates_no_trait_control},
              {"security", security::to_json(row.security)}};
}

Json to_json(const ImplementationsReport& report) {
  Json rows = Json::array();
  for (const auto& row : report.implementations) rows.push_back(to_json(row));
  Json out = {{"trait_query", report.trait_query},
              {"model", to_json(report.model)},
              {"edges", to_json(report.edges)},
              {"parse", to_json(report.parse)},
              {"count", report.implementations.size()},
              {"implementations", std::move(rows)},
              {"implementations_restating_no_control", report.implementations_restating_no_control},
              {"note", report.note},
              {"edge_kinds_read", report.edge_kinds_read}};
  // The optional parts are left out of the object when absent, so a reader has to test for the key
  // and not for null.
  if (report.language_note) out["language_note"] = *report.language_note;
  if (report.resolved_trait) out["resolved_trait"] = resolved_json(*report.resolved_trait);
  if (report.trait_security) out["trait_security"] = security::to_json(*report.trait_security);
  if (!report.controls_declared_on_trait.empty()) out["controls_declared_on_trait"] = report.controls_declared_on_trait;
  if (const auto& ids = report.implementors_without_node; !ids.empty()) {
    // Caps the examples but not the count: twelve ids give a count of 12 and the first ten as
    // examples.
    const size_t named = std::min(ids.size(), kWithoutNodeExamples);
    out["implementors_without_node"] = {
        {"count", ids.size()},
        {"examples", std::vector<std::string>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(named))},
        {"note", std::to_string(ids.size()) + (ids.size() == 1 ? " implementer is " : " implementers are ") +
                     std::string(kWithoutNodeNote)}};
  }
  return out;
}

// Takes the part after the last "::", so "fmt::Display" gives "Display" and a text without "::" is
// used whole. A text ending in "::" gives an empty name, for which look_up skips the synthetic id.
std::string written_trait_name(std::string_view trait_text) {
  const size_t at = trait_text.rfind("::");
  const std::string_view last = at == std::string_view::npos ? trait_text : trait_text.substr(at + 2);
  return std::string(text::trim(last));
}

// The tests run from the strongest finding to the weakest, and each note relies on the earlier
// ones having failed. Rows win even when some implementers lack a node, since those are reported
// separately.
std::string_view implementations_note(size_t rows, size_t without_node, const EdgeResolution& edges,
                                      bool read_extends) {
  if (rows > 0) return kFoundNote;
  if (without_node > 0) return kOnlyWithoutNodeNote;
  // Comes before the edge figures because those cover `implements` edges only and say nothing
  // about the `extends` edges that were also read.
  if (read_extends) return kNoSubclassNote;
  if (edges.total == 0) return kNoEdgesNote;
  // Reached only with a non-zero total, so five edges with none resolved means that all five end
  // at synthetic ids.
  if (edges.resolved == 0) return kAllSyntheticNote;
  return kNoneNote;
}

Expected<ImplementationsReport, QueryError> implementations_of(const Ostrel& graph, std::string_view trait_text,
                                                               std::optional<NodeRow> resolved_trait) {
  // Worked out before resolved_trait is moved into the report; the lookup, the note and the list
  // of edge kinds all use it.
  const bool read_extends = resolved_trait && reads_extends(*resolved_trait);
  auto looked = look_up(graph, resolved_trait, written_trait_name(trait_text), read_extends);
  if (!looked) return unexpected(std::move(looked).error());

  // The lookups have released their guards by now. This one is held to the end, because the index,
  // the edge figures, the language probe and the parse coverage share its connection.
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();
  auto index = security::SecurityIndex::load(conn);
  if (!index) return unexpected(QueryError::failed(std::move(index).error()));
  auto edges = edge_resolution(conn, {"implements"});
  if (!edges) return unexpected(QueryError::failed("the implements edges", std::move(edges).error()));

  ImplementationsReport report;
  report.trait_query = std::string(trait_text);
  // Must come before both the move of resolved_trait and rows_of, which compares each implementer
  // with the controls collected here. Without a trait node that list stays empty and no row is
  // flagged.
  if (resolved_trait) {
    report.trait_security = index->column(resolved_trait->id, resolved_trait->file());
    report.controls_declared_on_trait = control_threats(*report.trait_security);
  }
  report.resolved_trait = std::move(resolved_trait);
  report.implementations = rows_of(std::move(looked->found), *index, report.controls_declared_on_trait);
  report.implementors_without_node.assign(looked->without_node.begin(), looked->without_node.end());
  report.implementations_restating_no_control = static_cast<uint64_t>(
      std::count_if(report.implementations.begin(), report.implementations.end(),
                    [](const ImplementationRow& row) { return row.restates_no_trait_control; }));
  // Counts are taken from the report's lists, so merged implementers count once and the note
  // agrees with the rows shown.
  report.note = std::string(implementations_note(report.implementations.size(),
                                                 report.implementors_without_node.size(), *edges, read_extends));
  if (read_extends) report.edge_kinds_read.push_back("extends");
  // A resolved trait has a file that gives its language. Otherwise the graph's languages are
  // consulted, and only when there are no rows, as the caveats then serve to explain an empty
  // answer.
  if (report.resolved_trait) {
    report.language_note = language_note(*report.resolved_trait);
  } else if (report.implementations.empty()) {
    auto note = graph_language_note(conn);
    if (!note) return unexpected(QueryError::failed("the languages of the graph's files", std::move(note).error()));
    report.language_note = std::move(*note);
  }
  report.model = ModelCoverage::of(*index);
  report.edges = std::move(*edges);
  report.parse = ParseCoverage::of(conn);
  return report;
}

Expected<ImplementationsReport, QueryError> query_implementations(const Ostrel& graph,
                                                                  std::string_view trait_symbol) {
  // A trait no node carries is still looked up by its name.
  std::optional<NodeRow> trait;
  auto one = resolve_symbol(graph, trait_symbol);
  if (one) {
    trait = std::move(*one);
  } else if (!std::holds_alternative<QueryError::SymbolNotFound>(one.error().v)) {
    // Only "not found" is tolerated; any other failure to resolve ends the query, so it is not
    // mistaken for a trait without a node.
    return unexpected(std::move(one).error());
  }
  // The text is passed on as the caller wrote it, because the synthetic id is built from it. An
  // unresolved "fmt::Display" is searched only as "unresolved:Display".
  return implementations_of(graph, trait_symbol, std::move(trait));
}

}  // namespace ostrel::queries
