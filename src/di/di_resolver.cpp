#include "di/di_resolver.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "di/scanners.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::di {

namespace fs = std::filesystem;

namespace {

// ---- Detection ------------------------------------------------------------

// A manifest's text; none when it is missing, unreadable, outside the root
// or not UTF-8.
std::optional<std::string> manifest(const fs::path& root, std::string_view name) {
  auto text = read_file_in_root(root, root / name);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

bool exists(const fs::path& root, std::string_view name) {
  std::error_code ec;
  return fs::exists(root / name, ec);
}

// The text of the first readable manifest of `names`; empty when none is.
std::string first_readable(const fs::path& root, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (auto text = manifest(root, name)) return std::move(*text);
  }
  return {};
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

void detect_java(const fs::path& root, std::vector<std::string>& out) {
  if (!exists(root, "pom.xml") && !exists(root, "build.gradle") && !exists(root, "build.gradle.kts")) return;
  const std::string text = first_readable(root, {"pom.xml", "build.gradle", "build.gradle.kts"});
  if (contains_any(text, {"spring-boot", "org.springframework"})) {
    out.emplace_back("spring");
  } else if (contains_any(text, {"javax.inject", "jakarta.inject", "com.google.inject"})) {
    out.emplace_back("java_inject");
  }
}

void detect_javascript(const fs::path& root, std::vector<std::string>& out) {
  const std::string text = manifest(root, "package.json").value_or("");
  if (contains_any(text, {"@nestjs/core", "@nestjs/common"})) out.emplace_back("nestjs");
  if (contains_any(text, {"@angular/core"})) out.emplace_back("angular");
}

// Only the first readable Python manifest counts, lower-cased.
void detect_python(const fs::path& root, std::vector<std::string>& out) {
  const std::string text =
      text::to_lower(first_readable(root, {"requirements.txt", "Pipfile", "pyproject.toml", "setup.py"}));
  for (const char* name : {"django", "fastapi", "flask"}) {
    if (text.find(name) != std::string::npos) out.emplace_back(name);
  }
}

// Project and solution files directly in the root, in name order.
void detect_aspnet(const fs::path& root, std::vector<std::string>& out) {
  const auto names = sorted_entry_names(root);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.ends_with(".csproj") && !name.ends_with(".sln")) continue;
    const std::string text = manifest(root, name).value_or("");
    if (contains_any(text, {"Microsoft.AspNetCore", "Microsoft.Extensions.DependencyInjection"})) {
      out.emplace_back("aspnet");
      return;
    }
  }
}

void detect_go(const fs::path& root, std::vector<std::string>& out) {
  const auto text = manifest(root, "go.mod");
  if (!exists(root, "go.mod")) return;
  const std::string_view t = text ? std::string_view(*text) : std::string_view();
  if (contains_any(t, {"google/wire", "uber-go/fx", "uber-go/dig"})) {
    out.emplace_back("go_di");
  } else if (t.find("module ") != std::string_view::npos) {
    out.emplace_back("go_struct");
  }
}

// ---- Dispatch -------------------------------------------------------------

using Scanner = std::vector<DiInjection> (*)(ScanRun&);

struct Dispatch {
  std::string_view framework;
  Scanner scanner;
};

constexpr std::array<Dispatch, 12> kScanners = {{
    {"spring", scan_spring},   {"java_inject", scan_spring}, {"nestjs", scan_nestjs}, {"angular", scan_angular},
    {"django", scan_django},   {"fastapi", scan_fastapi},    {"flask", scan_flask},   {"aspnet", scan_aspnet},
    {"laravel", scan_laravel}, {"rails", scan_rails},        {"go_di", scan_go},      {"go_struct", scan_go},
}};

// ---- Node lookup ----------------------------------------------------------

struct NodeRow {
  std::string id;
  std::string node_type;
  std::string file_path;
};

// The owners scanners name where no class applies.
bool is_pseudo_owner(std::string_view consumer) {
  return consumer == "<module>" || consumer == "settings" || consumer == "wire_injector" || consumer == "Startup";
}

bool class_like(std::string_view type) { return type == "class" || type == "struct" || type == "interface"; }

bool injectable_kind(std::string_view type) {
  return class_like(type) || type == "function" || type == "module";
}

// The symbol nodes by every text a record's name may match: the name, the
// qualified name and each tail of the qualified name after a ".". Of
// equally ranked candidates the one with the smallest id is taken.
class NodeIndex {
 public:
  // Only names in `wanted` (the records' two ends) are kept.
  static Expected<NodeIndex, OstrelError> load(sqlite::Connection& conn, const std::vector<DiInjection>& records) {
    NodeIndex index;
    for (const auto& r : records) {
      index.wanted_.insert(r.consumer);
      index.wanted_.insert(r.injected_type);
    }
    auto rows = conn.prepare(
        "SELECT name, qualified_name, id, node_type, file_path FROM graph_nodes WHERE level = 3");
    if (!rows) return unexpected(OstrelError::database(std::move(rows).error()));
    std::optional<sqlite::Error> bad;
    auto walked = rows->each_row([&](const sqlite::Statement& row) {
      NodeRow node;
      std::string name;
      std::optional<std::string> qualified, file;
      if (!(read_column(row, 0, name, bad) && read_column(row, 1, qualified, bad))) return;
      if (!index.may_match(name, qualified)) return;
      if (!(read_column(row, 2, node.id, bad) && read_column(row, 3, node.node_type, bad) &&
            read_column(row, 4, file, bad))) {
        return;
      }
      node.file_path = file.value_or("");
      // A constructor shares its class's node id and overwrites the class
      // node: it stands for the class.
      if (qualified && *qualified == name + "." + name) node.node_type = "class";
      index.add(std::move(node), name, qualified);
    });
    if (!walked) return unexpected(OstrelError::database(std::move(walked).error()));
    if (bad) return unexpected(OstrelError::database(std::move(*bad)));
    if (auto files = index.load_files(conn); !files) return unexpected(std::move(files).error());
    return index;
  }

  // A pseudo-owner that names no symbol stands for the file that holds the
  // record: its file node.
  const NodeRow* consumer(const DiInjection& record) const {
    const NodeRow* named = best(record.consumer, [&](const NodeRow& n) {
      return std::make_pair(n.file_path == record.file ? 0 : 1, class_like(n.node_type) ? 0 : 1);
    });
    if (named != nullptr || !is_pseudo_owner(record.consumer)) return named;
    const auto file = files_.find("file:" + record.file);
    return file == files_.end() ? nullptr : &file->second;
  }

  const NodeRow* target(const DiInjection& record) const {
    return best(record.injected_type, [](const NodeRow& n) {
      return std::make_pair(injectable_kind(n.node_type) ? 0 : 2, class_like(n.node_type) ? 0 : 1);
    });
  }

 private:
  Expected<void, OstrelError> load_files(sqlite::Connection& conn) {
    auto rows = conn.prepare("SELECT id, file_path FROM graph_nodes WHERE level = 2");
    if (!rows) return unexpected(OstrelError::database(std::move(rows).error()));
    std::optional<sqlite::Error> bad;
    auto walked = rows->each_row([&](const sqlite::Statement& row) {
      NodeRow node;
      std::optional<std::string> file;
      if (read_column(row, 0, node.id, bad) && read_column(row, 1, file, bad)) {
        node.node_type = "file";
        node.file_path = file.value_or("");
        files_.emplace(node.id, std::move(node));
      }
    });
    if (!walked) return unexpected(OstrelError::database(std::move(walked).error()));
    if (bad) return unexpected(OstrelError::database(std::move(*bad)));
    return {};
  }

  // Whether a node of this name and qualified name can be a record's end:
  // the name is wanted, or the qualified name ends with a wanted text.
  bool may_match(const std::string& name, const std::optional<std::string>& qualified) const {
    if (wanted_.contains(name)) return true;
    if (!qualified) return false;
    if (wanted_.contains(*qualified)) return true;
    for (size_t dot = qualified->find('.'); dot != std::string::npos; dot = qualified->find('.', dot + 1)) {
      if (wanted_.contains(std::string_view(*qualified).substr(dot + 1))) return true;
    }
    return false;
  }

  void add(NodeRow node, const std::string& name, const std::optional<std::string>& qualified) {
    std::vector<std::string_view> keys{name};
    if (qualified) {
      keys.push_back(*qualified);
      for (size_t dot = qualified->find('.'); dot != std::string::npos; dot = qualified->find('.', dot + 1)) {
        keys.push_back(std::string_view(*qualified).substr(dot + 1));
      }
    }
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](std::string_view k) { return !wanted_.contains(k); }),
               keys.end());
    if (keys.empty()) return;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const auto at = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(std::move(node));
    for (const auto key : keys) by_key_[std::string(key)].push_back(at);
  }

  // The candidate with the lowest rank (rank.first 2 rules a node out);
  // ties go to the smallest id.
  template <class Rank>
  const NodeRow* best(const std::string& key, Rank rank) const {
    const auto hit = by_key_.find(key);
    if (hit == by_key_.end()) return nullptr;
    const NodeRow* chosen = nullptr;
    std::pair<int, int> chosen_rank{2, 0};
    for (const uint32_t at : hit->second) {
      const auto r = rank(nodes_[at]);
      if (r < chosen_rank || (r == chosen_rank && chosen != nullptr && nodes_[at].id < chosen->id)) {
        chosen = &nodes_[at];
        chosen_rank = r;
      }
    }
    return chosen;
  }

  std::vector<NodeRow> nodes_;
  // Only lookups by key: the maps' order never reaches a result.
  std::unordered_map<std::string, std::vector<uint32_t>> by_key_;
  std::unordered_map<std::string, NodeRow> files_;  // file nodes by id
  std::set<std::string, std::less<>> wanted_;
};

// ---- Edge writing ---------------------------------------------------------

// {"di":true,"framework":...,"mechanism":...}: keys in this order, compact.
std::string edge_metadata(const DiInjection& record) {
  std::string out = R"({"di":true,"framework":)";
  json::append_quoted(out, record.framework);
  out += R"(,"mechanism":)";
  json::append_quoted(out, record.mechanism);
  out += '}';
  return out;
}

constexpr std::string_view kInsertEdge =
    "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, \"column\", metadata_json) "
    "VALUES (?1, ?2, 'uses', ?3, 1, ?4, 0, ?5) ON CONFLICT(from_id, to_id, edge_type) DO NOTHING";
// A repeated pair keeps its line and weight; its confidence is raised to at
// least the new one and its metadata replaced.
constexpr std::string_view kUpdateEdge =
    "UPDATE graph_edges SET confidence = MAX(COALESCE(confidence, ?3), ?3), metadata_json = ?4 "
    "WHERE from_id = ?1 AND to_id = ?2 AND edge_type = 'uses'";

const double kDiConfidence = json::widen(0.9f);

// One edge; true when it was newly inserted.
Expected<bool, sqlite::Error> write_edge(sqlite::Connection& conn, const NodeRow& from, const NodeRow& to,
                                         const DiInjection& record) {
  const std::string metadata = edge_metadata(record);
  auto inserted = conn.execute_cached(kInsertEdge, from.id, to.id, kDiConfidence, record.line, metadata);
  if (!inserted) return unexpected(std::move(inserted).error());
  if (*inserted > 0) return true;
  auto updated = conn.execute_cached(kUpdateEdge, from.id, to.id, kDiConfidence, metadata);
  if (!updated) return unexpected(std::move(updated).error());
  return false;
}

void write_edges(sqlite::Connection& conn, const NodeIndex& index, const std::vector<DiInjection>& records,
                 DiOutcome& outcome) {
  for (const auto& record : records) {
    const NodeRow* from = index.consumer(record);
    const NodeRow* to = index.target(record);
    if (from == nullptr || to == nullptr) {
      ++outcome.unresolved;
      continue;
    }
    auto written = write_edge(conn, *from, *to, record);
    if (!written) {
      outcome.warnings.push_back("Dependency-injection edge not written: " + written.error().message);
      continue;
    }
    ++outcome.upserts;
    if (*written) ++outcome.edges;
  }
}

}  // namespace

std::vector<std::string> detect_frameworks(const fs::path& root) {
  std::vector<std::string> found;
  detect_java(root, found);
  detect_javascript(root, found);
  detect_python(root, found);
  detect_aspnet(root, found);
  if (exists(root, "composer.json") &&
      contains_any(manifest(root, "composer.json").value_or(""), {"laravel/framework", "illuminate/"})) {
    found.emplace_back("laravel");
  }
  if (exists(root, "Gemfile") && contains_any(manifest(root, "Gemfile").value_or(""), {"rails", "activerecord"})) {
    found.emplace_back("rails");
  }
  detect_go(root, found);
  return found;
}

std::vector<DiInjection> scan_frameworks(const fs::path& root, const std::vector<std::string>& frameworks,
                                         uint64_t max_file_bytes, std::vector<std::string>& warnings) {
  ScanRun run(root, max_file_bytes);
  std::vector<DiInjection> records;
  for (const auto& name : frameworks) {
    const auto hit = std::find_if(kScanners.begin(), kScanners.end(),
                                  [&](const Dispatch& d) { return d.framework == name; });
    if (hit == kScanners.end()) continue;
    for (auto& record : hit->scanner(run)) records.push_back(std::move(record));
  }
  warnings.insert(warnings.end(), run.warnings().begin(), run.warnings().end());
  return records;
}

void insert_di_edges(const Ostrel& graph, const std::vector<DiInjection>& records, DiOutcome& outcome) {
  if (records.empty()) return;  // nothing to place: the nodes need not be read
  auto tx = graph.begin_write();
  if (!tx) {
    outcome.warnings.push_back("DI resolution: failed to get write connection: " + tx.error().message());
    return;
  }
  auto index = NodeIndex::load(tx->conn(), records);
  if (!index) {
    outcome.warnings.push_back("DI resolution: could not read the graph's nodes: " + index.error().message());
    return;
  }
  DiOutcome written;
  write_edges(tx->conn(), *index, records, written);
  outcome.unresolved += written.unresolved;
  outcome.warnings.insert(outcome.warnings.end(), written.warnings.begin(), written.warnings.end());
  if (auto committed = tx->commit(); !committed) {
    outcome.warnings.push_back("DI resolution: edges not written: " + committed.error().message());
    return;
  }
  outcome.edges += written.edges;
  outcome.upserts += written.upserts;
}

DiScan scan_sources(const fs::path& root, uint64_t max_file_bytes) {
  DiScan scan;
  scan.frameworks = detect_frameworks(root);
  if (scan.frameworks.empty()) return scan;
  scan.records = scan_frameworks(root, scan.frameworks, max_file_bytes, scan.warnings);
  return scan;
}

DiOutcome apply_scan(const Ostrel& graph, DiScan scan) {
  DiOutcome outcome;
  outcome.frameworks = std::move(scan.frameworks);
  outcome.warnings = std::move(scan.warnings);
  outcome.injections = scan.records.size();
  insert_di_edges(graph, scan.records, outcome);
  return outcome;
}

DiOutcome resolve_di(const Ostrel& graph, const fs::path& root) {
  return apply_scan(graph, scan_sources(root, graph.config().max_file_size));
}

}  // namespace ostrel::di
