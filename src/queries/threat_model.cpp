// The job behind `ostrel_threat_model`: the asset, threat and control
// definitions (annotations whose verb is the kind) joined in memory with the
// exposes and mitigates edges between vocabulary nodes ("wd:<kind>:<ref>").
#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "queries/capability_queries.h"
#include "queries/parse_coverage.h"
#include "queries/security_tools.h"
#include "security/mitigation_index.h"
#include "store/wardline_anchor.h"

namespace ostrel::queries {

namespace {

constexpr std::string_view kDefinitions =
    "SELECT verb, annotation_json FROM annotations WHERE verb IN ('asset','threat','control') ORDER BY file_path, "
    "line, id";
// Sorted in memory (by target, source, type): an ORDER BY here can lead the
// planner to walk every edge in target order instead of the two types.
constexpr std::string_view kRelations =
    "SELECT edge_type, from_id, to_id FROM graph_edges WHERE edge_type IN ('exposes','mitigates')";

struct Def {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> severity;
};

// (kind, canonical reference).
using DefKey = std::pair<std::string, std::string>;

// The kind and canonical reference of a vocabulary node id: "wd", the kind
// and the reference, split at the first two ":" (the reference may hold
// more, or be empty); none for any other id.
std::optional<DefKey> vocabulary_ref(std::string_view id) {
  const auto first = id.find(':');
  if (first == std::string_view::npos || id.substr(0, first) != "wd") return std::nullopt;
  const auto second = id.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return DefKey{std::string(id.substr(first + 1, second - first - 1)),
                security::canonical_threat(id.substr(second + 1))};
}

// The display name: the string elements of "path" joined by "." when it is
// an array (even an empty one), else "name" when a string, else the reference.
std::string display_name(const Json& definition, const std::string& reference) {
  const auto path = definition.find("path");
  if (path != definition.end() && path->is_array()) {
    std::string joined;
    bool first = true;
    for (const auto& piece : *path) {
      if (!piece.is_string()) continue;
      if (!first) joined += '.';
      joined += piece.get<std::string>();
      first = false;
    }
    return joined;
  }
  return detail::string_member(definition, "name").value_or(reference);
}

class Model {
 public:
  uint64_t skipped_rows = 0;

  void add_definition(const sqlite::Statement& row) {
    auto kind = row.get<std::string>(0);
    auto text = row.get<std::string>(1);
    if (!kind || !text) {
      ++skipped_rows;
      return;
    }
    const Json definition = json::parse_or_discarded(*text);
    const auto id = detail::string_member(definition, "id");
    if (!id) return;
    std::string reference = security::canonical_threat(*id);
    Def def{display_name(definition, reference), detail::string_member(definition, "description"),
            detail::string_member(definition, "severity")};
    if (*kind == "threat") threats_.insert(reference);
    defs_.insert_or_assign(DefKey{std::move(*kind), std::move(reference)}, std::move(def));
  }

  // Keeps one relation row (target, source, type) for `join_relations`.
  void read_relation(const sqlite::Statement& row) {
    auto type = row.get<std::string>(0);
    auto from = row.get<std::string>(1);
    auto to = row.get<std::string>(2);
    if (!type || !from || !to) {
      ++skipped_rows;
      return;
    }
    edges_.push_back({std::move(*to), std::move(*from), std::move(*type)});
  }

  // Files the relations between vocabulary nodes whose target is a threat,
  // in (target, source, type) order.
  void join_relations() {
    std::sort(edges_.begin(), edges_.end());
    for (const auto& [to, from, type] : edges_) {
      const auto source = vocabulary_ref(from);
      const auto target = vocabulary_ref(to);
      if (!source || !target || target->first != "threat") continue;
      auto& relations = type == "exposes" ? exposures_ : mitigations_;
      relations[target->second].push_back(source->second);
      threats_.insert(target->second);
    }
    edges_.clear();
  }

  // The threat list (without the mitigated ones when asked), with the count
  // of open threats over the whole set.
  std::pair<Json, uint64_t> threats(bool only_unmitigated) const {
    Json list = Json::array();
    uint64_t open = 0;
    for (const auto& reference : threats_) {
      const auto& exposed = listed(exposures_, reference);
      const auto& mitigating = listed(mitigations_, reference);
      const bool mitigated = !mitigating.empty();
      if (!mitigated) ++open;
      if (mitigated && only_unmitigated) continue;
      list.push_back(threat_json(reference, exposed, mitigating, mitigated));
    }
    return {std::move(list), open};
  }

  // {"description", "id", "name"} of every definition of the kind, by reference.
  Json definitions(std::string_view kind) const {
    Json list = Json::array();
    for (const auto& [key, def] : defs_) {
      if (key.first != kind) continue;
      list.push_back(Json{{"id", key.second}, {"name", def.name}, {"description", optional_json(def.description)}});
    }
    return list;
  }

  uint64_t declared(std::string_view kind) const {
    uint64_t count = 0;
    for (const auto& entry : defs_) count += entry.first.first == kind ? 1 : 0;
    return count;
  }
  uint64_t threats_total() const { return threats_.size(); }

 private:
  using Relations = std::map<std::string, std::vector<std::string>>;

  static Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

  static const std::vector<std::string>& listed(const Relations& relations, const std::string& reference) {
    static const std::vector<std::string> kNone;
    const auto found = relations.find(reference);
    return found == relations.end() ? kNone : found->second;
  }

  const Def* def(std::string_view kind, const std::string& reference) const {
    const auto found = defs_.find(DefKey{std::string(kind), reference});
    return found == defs_.end() ? nullptr : &found->second;
  }

  Json names(std::string_view kind, const std::vector<std::string>& references) const {
    Json list = Json::array();
    for (const auto& reference : references) {
      const Def* d = def(kind, reference);
      list.push_back(d ? d->name : reference);
    }
    return list;
  }

  Json threat_json(const std::string& reference, const std::vector<std::string>& exposed,
                   const std::vector<std::string>& mitigating, bool mitigated) const {
    const Def* d = def("threat", reference);
    return Json{{"id", reference},
                {"name", d ? d->name : reference},
                {"severity", d ? optional_json(d->severity) : Json(nullptr)},
                {"description", d ? optional_json(d->description) : Json(nullptr)},
                {"exposed_assets", names("asset", exposed)},
                {"mitigating_controls", names("control", mitigating)},
                {"mitigated", mitigated}};
  }

  std::map<DefKey, Def> defs_;
  Relations exposures_;
  Relations mitigations_;
  std::set<std::string> threats_;
  std::vector<std::tuple<std::string, std::string, std::string>> edges_;  // to, from, type
};

// The anchoring census as an error when it could not be read whole.
Expected<AnchorCensus, QueryError> census_of(sqlite::Connection& conn) {
  AnchorCensus census = wardline_anchor::anchoring_census(conn);
  if (census.read_error) {
    return unexpected(QueryError::failed("the annotation anchors", std::move(*census.read_error)));
  }
  return census;
}

Json answer(const Model& model, bool only_unmitigated, const AnchorCensus& census, const ParseCoverage& coverage) {
  auto [threats, open] = model.threats(only_unmitigated);
  Json assets = model.definitions("asset");
  Json controls = model.definitions("control");
  const size_t asset_count = assets.size();
  const size_t control_count = controls.size();
  return Json{{"annotations_anchored_to_file", census.on_file},
              {"annotations_anchored_to_symbol", census.on_symbol},
              {"annotations_unanchored", census.unanchored},
              {"assets", asset_count},
              {"asset_list", std::move(assets)},
              {"controls", control_count},
              {"control_list", std::move(controls)},
              {"parse_coverage", to_json(coverage)},
              {"threats", std::move(threats)},
              {"threats_declared", model.declared("threat")},
              {"threats_total", model.threats_total()},
              {"threats_unmitigated", open},
              {"unanchored_examples", census.unanchored_examples},
              {"skipped_rows", model.skipped_rows}};
}

}  // namespace

Expected<Json, QueryError> query_threat_model(const Ostrel& graph, bool only_unmitigated) {
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();

  Model model;
  auto defined = detail::each_row(conn, kDefinitions, "the threat-model definitions", {},
                                  [&model](const sqlite::Statement& row) { model.add_definition(row); });
  if (!defined) return unexpected(std::move(defined).error());
  auto related = detail::each_row(conn, kRelations, "the threat-model relations", {},
                                  [&model](const sqlite::Statement& row) { model.read_relation(row); });
  if (!related) return unexpected(std::move(related).error());
  model.join_relations();
  auto census = census_of(conn);
  if (!census) return unexpected(std::move(census).error());
  return answer(model, only_unmitigated, *census, ParseCoverage::of(conn));
}

}  // namespace ostrel::queries
