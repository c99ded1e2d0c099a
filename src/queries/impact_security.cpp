/*
 * Joins the caller analysis of one symbol with what the threat model declares about the nodes that
 * the change reaches, and renders both as a single JSON answer. query_impact drives the work: it
 * resolves the address, runs the analysis, then takes one read guard under which the security
 * block is tallied and the inbound edge facts are read. The tally asks the security index for one
 * column per distinct node and counts that node as silent or speaking; only speaking nodes are
 * kept as rows. The two indexes differ on failure: without the security index there is no answer,
 * while the call index merely saves graph reads.
 */
#include "queries/impact_security.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "queries/call_index.h"
#include "queries/capability_queries.h"
#include "queries/symbol_address.h"
#include "util/text.h"

namespace ostrel::queries {

namespace {

constexpr std::string_view kNoModelNote =
    "this graph carries no Wardline annotations, so nothing here is a security verdict \u2014 the blank column is a "
    "property of the index";
constexpr std::string_view kNothingDeclaredNote =
    "the threat model declares nothing about any symbol in this impacted set \u2014 it was asked and had nothing to "
    "say";

// The origin first, then each id at its first place.
std::vector<std::pair<std::string, bool>> impacted_set(std::string_view origin,
                                                       const std::vector<std::string>& impacted) {
  std::vector<std::pair<std::string, bool>> set{{std::string(origin), true}};
  // Seeding the origin here keeps a recursive symbol from being listed again as its own caller.
  // With origin A and impacted B, A, B the result is (A, true), (B, false).
  std::set<std::string, std::less<>> seen{std::string(origin)};
  for (const auto& id : impacted) {
    if (seen.insert(id).second) set.emplace_back(id, false);
  }
  return set;
}

// Folds one speaking column into the block. The numbers are sums over nodes, so two symbols with
// two declared exposures each add four, while the boundary flag only ever turns from false to
// true.
void add_speaking(ImpactSecurity& block, ImpactedSymbol symbol) {
  const security::SecurityColumn& column = symbol.security;
  ++block.model_speaks_about;
  block.declared_exposures += column.exposures.size();
  block.open_exposures += column.open_exposures;
  block.confirmed_exploitable += column.confirmed.size();
  block.controls_upheld_here += column.controls.size();
  block.crosses_declared_boundary = block.crosses_declared_boundary || column.at_trust_boundary;
  for (const auto& classification : column.handles) {
    // A linear search instead of a set, because the list must keep the order in which
    // classifications were first seen.
    if (std::find(block.handles.begin(), block.handles.end(), classification) == block.handles.end()) {
      block.handles.push_back(classification);
    }
  }
  // This move has to stay last: `column` refers into `symbol`, and every read above goes through
  // it.
  block.annotated.push_back(std::move(symbol));
}

// The origin first; then more open exposures first; ties keep their place.
void order_annotated(std::vector<ImpactedSymbol>& annotated) {
  std::stable_sort(annotated.begin(), annotated.end(), [](const ImpactedSymbol& a, const ImpactedSymbol& b) {
    // Tested before the counts so that the origin leads even with nothing open. An origin with 0
    // open exposures and callers with 1, 3 and 1 come out as origin, 3, 1, 1.
    if (a.is_origin != b.is_origin) return a.is_origin;
    return a.security.open_exposures > b.security.open_exposures;
  });
}

// What a report shows of a node: from the connection's kept call index when
// the node is in it (every caller a walk found is), else read from the graph.
sqlite::Result<std::optional<NodeFile>> shown_node(sqlite::Connection& conn, const CallIndex* index,
                                                   const std::string& id) {
  const auto number = index ? index->find(id) : std::nullopt;
  // Covers three cases at once: no index, an id the index does not know, and a number without an
  // outline. Each falls back to a graph read.
  if (!number || !index->outline(*number)) return node_file(conn, id);
  const auto& outline = *index->outline(*number);
  // No line: the impacted set shows none.
  return std::optional<NodeFile>(NodeFile{outline.qualified_name.value_or(outline.name), outline.file_path.value_or(""), 0});
}

Json walk_cut_json(const WalkCut& cut) {
  return {{"bound", cut.bound == WalkCut::Bound::Rows ? "rows" : "depth"}, {"limit", cut.limit}};
}

Json texts_json(const std::vector<std::string>& texts, bool repair) {
  // Starting from an array makes an empty list render as [] and not as null.
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(repair ? text::repair_utf8(t) : t);
  return out;
}

Json answer_json(const ImpactReport& report, const NodeRow& resolved, const ImpactSecurity& security,
                 const ImpactEdgeFacts& edges) {
  // Direct and indirect callers go out as counts only; their names appear in the breakdown lists.
  Json answer = {{"symbol", report.symbol},
                 {"resolved", resolved_json(resolved)},
                 {"risk_level", to_text(report.risk_level)},
                 {"direct_callers", report.direct_callers.size()},
                 {"indirect_callers", report.indirect_callers.size()},
                 {"affected_files", texts_json(report.affected_files, true)},
                 {"affected_modules", texts_json(report.affected_modules, false)},
                 {"max_depth", report.max_depth},
                 {"breakdown",
                  {{"breaking", report.breakdown.breaking},
                   {"needs_review", report.breakdown.needs_review},
                   {"safe", report.breakdown.safe}}},
                 {"recommendations", report.recommendations},
                 {"security", to_json(security)},
                 {"edges", to_json(edges)}};
  if (report.cut) answer["truncated"] = walk_cut_json(*report.cut);
  return answer;
}

}  // namespace

Json to_json(const ImpactedSymbol& symbol) {
  return {{"address", symbol.address},
          {"name", symbol.name},
          {"file", symbol.file},
          {"is_origin", symbol.is_origin},
          {"security", security::to_json(symbol.security)}};
}

Json to_json(const ImpactSecurity& block) {
  // Rows exist for speaking symbols only, so a reader learns of the silent ones through
  // model_is_silent_about.
  Json annotated = Json::array();
  for (const auto& symbol : block.annotated) annotated.push_back(to_json(symbol));
  Json out = {{"model", to_json(block.model)},
              {"impacted_symbols", block.impacted_symbols},
              {"model_speaks_about", block.model_speaks_about},
              {"model_is_silent_about", block.model_is_silent_about},
              {"declared_exposures", block.declared_exposures},
              {"open_exposures", block.open_exposures},
              {"confirmed_exploitable", block.confirmed_exploitable},
              {"controls_upheld_here", block.controls_upheld_here},
              {"crosses_declared_boundary", block.crosses_declared_boundary},
              {"annotated", std::move(annotated)}};
  if (block.silence) out["silence"] = security::to_text(*block.silence);
  if (block.note) out["note"] = *block.note;
  if (!block.handles.empty()) out["handles"] = block.handles;
  return out;
}

Expected<ImpactSecurity, QueryError> impact_security(sqlite::Connection& conn, std::string_view origin,
                                                     const std::vector<std::string>& impacted) {
  auto index = security::SecurityIndex::kept(conn);
  if (!index) return unexpected(QueryError::failed(std::move(index).error()));
  ImpactSecurity block;
  block.model = ModelCoverage::of(**index);
  // An index that cannot be read leaves every node to be read from the graph.
  const auto calls = CallIndex::kept(conn);
  const CallIndex* known = calls ? calls->get() : nullptr;
  for (auto& [id, is_origin] : impacted_set(origin, impacted)) {
    auto shown = shown_node(conn, known, id);
    if (!shown) return unexpected(QueryError::failed("the impacted node " + id, std::move(shown).error()));
    // A read that succeeds but finds no node still yields a symbol, named by its id and with an
    // empty file, so it is counted like the others. A read that fails has already ended the query
    // above.
    ImpactedSymbol symbol{id, *shown ? (*shown)->name : id, *shown ? (*shown)->file : "", is_origin, {}};
    // The column is looked up by address and file together, so both must be filled in first.
    symbol.security = (*index)->column(symbol.address, symbol.file);
    ++block.impacted_symbols;
    if (symbol.security.silent) {
      ++block.model_is_silent_about;
      // Later silent columns overwrite earlier ones; the last value is the one reported and the
      // one that picks the note below.
      block.silence = symbol.security.silence;
    } else {
      add_speaking(block, std::move(symbol));
    }
  }
  order_annotated(block.annotated);
  if (block.model_speaks_about == 0) {
    // The set holds at least the origin, so when nothing speaks, at least one silent column has
    // been visited by now. Its reason separates a graph without a model from a model that was
    // asked and had nothing declared.
    const bool no_model = block.silence == security::Silence::GraphCarriesNoModel;
    block.note = std::string(no_model ? kNoModelNote : kNothingDeclaredNote);
  }
  assert(block.model_speaks_about + block.model_is_silent_about == block.impacted_symbols);
  return block;
}

// Repeated ids are left in, since impacted_set drops them later. Direct callers come first, and
// that order decides where a repeated id is placed.
std::vector<std::string> impacted_ids(const ImpactReport& report) {
  std::vector<std::string> ids;
  for (const auto* list : {&report.direct_callers, &report.indirect_callers}) {
    for (const auto& ref : *list) {
      // A reference without a resolved id has no node to ask about, so it is left out of the
      // security tally.
      if (ref.resolved_target_id) ids.push_back(*ref.resolved_target_id);
    }
  }
  return ids;
}

Expected<Json, QueryError> query_impact(const Ostrel& graph, std::string_view symbol) {
  auto resolved = resolve_symbol(graph, symbol);
  if (!resolved) return unexpected(std::move(resolved).error());
  auto report = ImpactAnalysis(graph).impact_of_change(resolved->id, kImpactOptions);
  if (!report) {
    // The node was resolved a moment ago: not finding it now is a failed query, not a bad address.
    if (const auto* missing = std::get_if<QueryError::SymbolNotFound>(&report.error().v)) {
      return unexpected(QueryError::query_failed(missing->message));
    }
    return unexpected(std::move(report).error());
  }
  // Taken only now because impact_of_change takes the read side of the same lock itself; holding a
  // guard across that call would nest the two.
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  auto security = impact_security(guard->conn(), resolved->id, impacted_ids(*report));
  if (!security) return unexpected(std::move(security).error());
  // Passes the same confidence floor as the caller walk, 0.5, so that both parts of the answer are
  // asked for with one threshold.
  auto edges = impact_edge_facts(guard->conn(), resolved->id, kImpactOptions.min_confidence);
  if (!edges) return unexpected(QueryError::failed("the inbound calls edges", std::move(edges).error()));
  return answer_json(*report, *resolved, *security, *edges);
}

}  // namespace ostrel::queries
