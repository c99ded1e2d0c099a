// The report's vocabulary as graph nodes (assets, threats, controls, actors)
// and the edges that bind code to the assets it declares or touches.
#include <map>
#include <set>
#include <utility>

#include "util/json.h"
#include "util/text.h"
#include "wardline/steps.h"

namespace ostrel::wardline {

namespace {

// An id that is already present keeps its row; the update replaces its file, start line and
// description and stamps the time.
constexpr std::string_view kAssetSql =
    "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, line_end, "
    "visibility, description, metadata_json) VALUES (?1, 1, 'wardline_asset', ?2, ?3, ?4, ?5, ?6, 'public', ?7, ?8) "
    "ON CONFLICT(id) DO UPDATE SET file_path = excluded.file_path, line_start = excluded.line_start, "
    "description = excluded.description, updated_at = datetime('now')";
// The id doubles as the qualified name. A row that already has the id is left as it stands, so the
// first writer of a vocabulary node wins.
constexpr std::string_view kVocabularySql =
    "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, visibility, "
    "description, metadata_json) VALUES (?1, 1, ?2, ?3, ?1, ?4, ?5, 'public', ?6, ?7) ON CONFLICT(id) DO NOTHING";
// The edge runs from the asset to the code node. The conflict clause needs a unique index over
// from_id, to_id and edge_type, and a repeated edge only takes over the new origin.
constexpr std::string_view kBindSql =
    "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
    "VALUES (?1, ?2, 'wardline_binds', 1.0, 1, ?3, 0, ?4) "
    "ON CONFLICT(from_id, to_id, edge_type) DO UPDATE SET metadata_json = excluded.metadata_json";
constexpr std::string_view kVocabularyMetadata = "{\"vocabulary\":true,\"wardline\":true}";

// Every asset text the report declares or refers to, blank ones left out,
// in byte order.
std::set<std::string> asset_keys(const WardlineReport& r) {
  // Keys are compared as exact text, so references written "db" and "#db" stay two keys and get a
  // node each.
  std::set<std::string> keys;
  for (const auto& a : r.assets) keys.insert(a.key());
  for (const auto& f : r.flows) {
    keys.insert(f.source);
    keys.insert(f.target);
  }
  for (const auto& e : r.exposures) keys.insert(e.asset);
  for (const auto& m : r.mitigations) keys.insert(m.asset);
  for (const auto& d : r.data_handling) keys.insert(d.asset);
  for (const auto& c : r.confirmed) keys.insert(c.asset);
  for (const auto& a : r.acceptances) keys.insert(a.asset);
  for (const auto& a : r.audits) keys.insert(a.asset);
  for (const auto& b : r.boundaries) {
    keys.insert(b.asset_a);
    keys.insert(b.asset_b);
  }
  for (const auto& e : r.entitlements) {
    if (e.asset) keys.insert(*e.asset);
  }
  // Done once after all the inserts, so no source above needs its own check for blanks.
  std::erase_if(keys, [](const std::string& k) { return text::is_blank(k); });
  return keys;
}

// The description of the first declared asset of each id, by id: looked up
// once per asset key, so a report of many assets costs no scan per key.
using DescriptionsById = std::map<std::string_view, const std::optional<std::string>*, std::less<>>;

// The map holds views and pointers into the report's assets, so the report must stay alive and
// unchanged while it is used.
DescriptionsById asset_descriptions(const WardlineReport& r) {
  DescriptionsById out;
  for (const auto& a : r.assets) {
    // try_emplace keeps the first declaration of an id. Assets without an id are left out and so
    // lend no description to any key.
    if (a.id) out.try_emplace(*a.id, &a.description);
  }
  return out;
}

// The description of the first declared asset whose id is the key.
std::optional<std::string> asset_description(const DescriptionsById& descriptions, const std::string& key) {
  const auto it = descriptions.find(key);
  if (it == descriptions.end()) return std::nullopt;
  // This may itself be empty, so callers cannot tell an undeclared key from a declared asset
  // without a description, and both are stored as null.
  return *it->second;
}

// A threat, control or actor node to write.
struct VocabularyNode {
  std::string id;
  std::string_view node_type;
  std::string name;
  const SourceLocation* location = nullptr;  // none for an actor only entitlements name
  std::optional<std::string> description;
};

// Writes two nodes for one entry, because the "#" is part of the id: a key "sqli" of kind "threat"
// gives "wd:threat:sqli" and "wd:threat:#sqli". An edge built from either spelling then finds its
// node. The nodes keep a pointer to the entry's location, so the report must outlive them.
template <class R>
void add_both_spellings(std::vector<VocabularyNode>& out, std::string_view kind, std::string_view node_type,
                        const R& r) {
  const std::string& key = r.key();
  for (std::string_view hash : {"", "#"}) {
    out.push_back(
        {"wd:" + std::string(kind) + ":" + std::string(hash) + key, node_type, r.name, &r.location, r.description});
  }
}

std::vector<VocabularyNode> vocabulary_nodes(const WardlineReport& r) {
  std::vector<VocabularyNode> out;
  for (const auto& t : r.threats) add_both_spellings(out, "threat", "wardline_threat", t);
  for (const auto& c : r.controls) add_both_spellings(out, "control", "wardline_control", c);
  // Holds the keys of declared actors first, so that an entitlement naming one of them does not
  // add a bare second version without a place or description.
  std::set<std::string> actors;
  for (const auto& a : r.actors) {
    add_both_spellings(out, "actor", "wardline_actor", a);
    actors.insert(a.key());
  }
  for (const auto& e : r.entitlements) {
    std::string_view stripped = e.actor;
    while (stripped.starts_with('#')) stripped.remove_prefix(1);
    // The insert both tests and marks the name: entitlements for "admin" and "#admin" add one pair
    // of nodes between them. A text made only of "#" is empty by now and is skipped.
    if (stripped.empty() || !actors.insert(std::string(stripped)).second) continue;
    for (std::string_view hash : {"", "#"}) {
      out.push_back({"wd:actor:" + std::string(hash) + std::string(stripped), "wardline_actor", std::string(stripped),
                     nullptr, std::nullopt});
    }
  }
  return out;
}

// Returns false only when the statement cannot be prepared, which makes the caller give up on the
// whole vocabulary. A single failed insert is logged and the loop goes on.
bool write_asset_nodes(sqlite::Connection& conn, const WardlineReport& r, IngestSummary& summary, IngestLog& log) {
  auto stmt = conn.prepare(kAssetSql);
  if (!stmt) {
    log.warn("wardline: asset node prepare failed: " + stmt.error().message);
    return false;
  }
  std::map<std::string, const WDAsset*> declared;
  // The last declaration of a key supplies the place, while the descriptions built below come from
  // the first declaration of an id.
  for (const auto& a : r.assets) declared.insert_or_assign(a.key(), &a);
  const DescriptionsById descriptions = asset_descriptions(r);
  for (const std::string& key : asset_keys(r)) {
    // The id keeps the key exactly as written, and only the display name loses its leading "#":
    // "#db" becomes "wd:asset:#db" with the name "db".
    const std::string id = "wd:asset:" + key;
    std::string_view name = key;
    while (name.starts_with('#')) name.remove_prefix(1);
    auto it = declared.find(key);
    // Null marks an asset that is only referred to. Its row gets no file or lines and carries
    // "declared":false in the metadata.
    const SourceLocation* at = it == declared.end() ? nullptr : &it->second->location;
    const std::string metadata = "{\"asset_tag\":" + json::quote(key) +
                                 ",\"declared\":" + (at != nullptr ? "true" : "false") + ",\"wardline\":true}";
    auto bound = stmt->bind_all(id, name, id, at ? std::optional(at->file) : std::nullopt,
                                at ? std::optional(at->line) : std::nullopt, at ? at->end_line : std::nullopt,
                                asset_description(descriptions, key), metadata);
    // A failed bind skips the run and passes its error on in the same type, so one branch below
    // handles both failures.
    auto ran = bound ? stmt->run() : Expected<int64_t, sqlite::Error>(unexpected(bound.error()));
    // SQLite refuses new bindings on a statement that has run and was not reset, so this has to
    // happen on failure too, before the next key.
    stmt->reset();
    if (ran) {
      ++summary.asset_nodes;
    } else {
      log.warn("wardline: asset node insert failed: " + ran.error().message);
    }
  }
  return true;
}

void write_vocabulary_node(sqlite::Connection& conn, const VocabularyNode& n, IngestSummary& summary, IngestLog& log) {
  const SourceLocation* at = n.location;
  auto ran = conn.execute_cached(kVocabularySql, n.id, n.node_type, n.name, at ? std::optional(at->file) : std::nullopt,
                                 at ? std::optional(at->line) : std::nullopt, n.description, kVocabularyMetadata);
  if (ran) {
    ++summary.asset_nodes;
  } else {
    log.warn("wardline: vocabulary node insert failed: " + ran.error().message);
  }
}

// What binds an asset to code: the asset text, the entry's place, and why.
struct BindingSource {
  const std::string* asset;
  const SourceLocation* location;
  std::string_view origin;
};

// The result points into both the report and `keys`, so the caller owns `keys` and must keep it
// alive and untouched as long as the sources are used. All keys are pushed before the first
// address is taken, since a growing vector would move them.
std::vector<BindingSource> binding_sources(const WardlineReport& r, std::vector<std::string>& keys) {
  keys.reserve(r.assets.size());
  for (const auto& a : r.assets) keys.push_back(a.key());
  std::vector<BindingSource> out;
  // The order of these loops is a ranking: materialise_asset_bindings keeps the first origin for
  // an asset and node, so "declares" goes before "exposes" and "audit" comes last.
  for (size_t i = 0; i < r.assets.size(); ++i) out.push_back({&keys[i], &r.assets[i].location, "declares"});
  for (const auto& e : r.exposures) out.push_back({&e.asset, &e.location, "exposes"});
  for (const auto& m : r.mitigations) out.push_back({&m.asset, &m.location, "mitigates"});
  for (const auto& d : r.data_handling) out.push_back({&d.asset, &d.location, "handles"});
  // Only the source end of a flow binds to the code at its location; the target gets no binding
  // from the flow.
  for (const auto& f : r.flows) out.push_back({&f.source, &f.location, "flow_source"});
  for (const auto& c : r.confirmed) out.push_back({&c.asset, &c.location, "confirmed"});
  for (const auto& a : r.acceptances) out.push_back({&a.asset, &a.location, "accepts"});
  for (const auto& a : r.audits) out.push_back({&a.asset, &a.location, "audit"});
  return out;
}

}  // namespace

void materialise_vocabulary(sqlite::Connection& conn, const WardlineReport& report, IngestSummary& summary,
                            IngestLog& log) {
  if (!write_asset_nodes(conn, report, summary, log)) return;
  for (const VocabularyNode& n : vocabulary_nodes(report)) write_vocabulary_node(conn, n, summary, log);
  log.info("Wardline vocabulary materialised", {{"asset_nodes", std::to_string(summary.asset_nodes)}});
}

void materialise_asset_bindings(sqlite::Connection& conn, AnchorResolver& resolver, const WardlineReport& report,
                                IngestSummary& summary, IngestLog& log) {
  std::vector<std::string> keys;
  const std::vector<BindingSource> sources = binding_sources(report, keys);
  auto stmt = conn.prepare(kBindSql);
  if (!stmt) {
    log.warn("wardline: bind edge prepare failed: " + stmt.error().message);
    return;
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (const BindingSource& s : sources) {
    // Blank assets have no node to bind, and skipping them here also means that their location is
    // not resolved on their account.
    if (text::is_blank(*s.asset)) continue;
    // Resolving also writes the resolver's record for this file and line, so it has an effect even
    // when the pair turns out to be a duplicate below.
    auto node = resolver.resolve_anchor_node(*s.location);
    if (!node) continue;
    const std::string asset = "wd:asset:" + *s.asset;
    // An asset both declared and exposed in one function gets a single edge, with origin
    // "declares". The pair is marked before the insert, so after a failure a later source does not
    // try it again.
    if (!seen.emplace(asset, *node).second) continue;
    const std::string metadata = "{\"origin\":" + json::quote(s.origin) + "}";
    auto bound = stmt->bind_all(asset, *node, s.location->line, metadata);
    auto ran = bound ? stmt->run() : Expected<int64_t, sqlite::Error>(unexpected(bound.error()));
    stmt->reset();
    if (ran) {
      ++summary.bindings;
    } else {
      log.warn("wardline: bind edge insert failed: " + ran.error().message);
    }
  }
  log.info("Wardline asset bindings materialised", {{"bindings", std::to_string(summary.bindings)}});
}

}  // namespace ostrel::wardline
