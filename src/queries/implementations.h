// Who implements a trait or interface, joined with the threat model: the
// nodes with an `implements` edge to the trait's node and to the synthetic
// "unresolved:<Name>" id the builder writes when it cannot place the trait,
// each with its security column, and those that restate none of the
// controls declared on the trait itself. The answer of
// `ostrel_implementations`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"
#include "queries/query_error.h"
#include "queries/report_facts.h"
#include "security/security_index.h"
#include "store/graph.h"
#include "store/read_model.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

// What the edges of one kind to one id start at: the nodes, each once, in
// id order, and the starts that name no node (an implementing type written
// in an impl block of a file that does not declare it), each once, in id
// order.
struct Implementers {
  std::vector<NodeRow> nodes;
  std::vector<std::string> without_node;
};

// The implementers by edges of `edge_type` ("implements" unless said) to
// exactly this id, by one statement. Takes the read side of the handle's
// lock for its own length; a failure is a Database error.
Expected<Implementers, QueryError> implementations_of(const Ostrel& graph, std::string_view node_id,
                                                      std::string_view edge_type = "implements");

// Whether subclasses count as implementations of the trait: a class of a
// language without interfaces of its own kind (Python, Ruby, JavaScript,
// TypeScript), whose subclasses the builder stores as `extends` edges.
bool reads_extends(const NodeRow& trait);

// The note for a trait whose language records no `implements` edges (Go's
// interfaces are satisfied structurally), or records them only for heritage
// types written without type arguments (Java, TypeScript); none for the others.
std::optional<std::string> language_note(const NodeRow& trait);

// The note for a trait that resolved to no node and an empty answer: the
// written name may be a type of any language of the graph, so the note of
// each such language the graph holds files of (Go, Java, TypeScript), each
// led by the language's name and joined by "; "; none when it holds none.
// The caller holds the read side of the graph's lock.
sqlite::Result<std::optional<std::string>> graph_language_note(sqlite::Connection& conn);

// Which lookup produced a row.
enum class MatchedVia {
  TraitNode,            // "trait_node": an edge to the resolved trait's node
  UnresolvedTraitName,  // "unresolved_trait_name": an edge to "unresolved:<written name>"
};
std::string_view to_text(MatchedVia via);

struct ImplementationRow {
  std::string address;
  std::string name;
  std::string file;  // "" when none
  uint64_t line = 0;
  MatchedVia matched_via = MatchedVia::TraitNode;
  std::string edge_kind = "implements";  // the edge that made it a row: "implements" or "extends"
  // The trait declares controls and this implementer's controls name none
  // of their threats.
  bool restates_no_trait_control = false;
  security::SecurityColumn security;
};

Json to_json(const ImplementationRow& row);

struct ImplementationsReport {
  std::string trait_query;                   // as the caller wrote it
  std::optional<NodeRow> resolved_trait;
  std::optional<security::SecurityColumn> trait_security;  // with a resolved trait
  std::vector<std::string> controls_declared_on_trait;     // threats of the trait's controls, in order
  ModelCoverage model;
  EdgeResolution edges;  // of "implements"
  ParseCoverage parse;
  std::vector<ImplementationRow> implementations;  // by file, then line
  uint64_t implementations_restating_no_control = 0;
  std::string note;
  std::vector<std::string> edge_kinds_read = {"implements"};  // "extends" too when reads_extends
  std::optional<std::string> language_note;
  // The ids the looked-up edges start at that name no node, so no row
  // lists them: each once, in id order.
  std::vector<std::string> implementors_without_node;
};

// "resolved_trait", "trait_security", "controls_declared_on_trait" and
// "language_note" left out when absent or empty; "count" is the number of
// rows; "edge_kinds_read" names the edges looked up. With implementers the
// rows cannot list, "implementors_without_node": {"count", "examples" (the
// first 10 ids), "note" (why)}.
Json to_json(const ImplementationsReport& report);

// The last "::" piece of the trait text, trimmed ("app::auth::Guard " gives
// "Guard", "auth::" gives "").
std::string written_trait_name(std::string_view trait_text);

// The note for the rows found, the implementers that have no node to list
// (`without_node`) and the graph's `implements` edges; with `read_extends`,
// an empty answer names both edge kinds. An empty answer with implementers
// without a node says so rather than that no edge names the trait.
std::string_view implementations_note(size_t rows, size_t without_node, const EdgeResolution& edges,
                                      bool read_extends = false);

// Looks the implementers up through the resolved trait's node and through
// the synthetic id of the written name (each lookup takes the read side
// itself), then takes the read side to describe them. The caller must not
// hold the lock. Fails with a lookup's error, StoreFailed "Lock poisoned",
// or StoreFailed naming a graph read that failed.
Expected<ImplementationsReport, QueryError> implementations_of(const Ostrel& graph, std::string_view trait_text,
                                                               std::optional<NodeRow> resolved_trait);

// The job of the tool: resolves the trait under the read guard (a trait
// that is not found is no error; an ambiguous one is), releases it and
// builds the report.
Expected<ImplementationsReport, QueryError> query_implementations(const Ostrel& graph,
                                                                  std::string_view trait_symbol);

}  // namespace ostrel::queries
