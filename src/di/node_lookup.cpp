/*
 * Finds the graph nodes that a record's consumer and injected type stand for. load first collects
 * the wanted names and files from the records, then reads the symbol nodes, file nodes and
 * imports, keeping matching symbols under each wanted key. Lookups go through nearest, which ranks
 * the candidates of a name with place and returns the single best or the whole tie. consumer adds
 * two corrections, to the enclosing class and to the file node, while target restricts the node
 * kinds. The vectors of positions and the returned pointers refer to nodes_, which is not changed
 * once load is done.
 */
#include "di/node_lookup.h"

#include <algorithm>
#include <cassert>

#include "repo/types.h"

namespace ostrel::di {

namespace {

// The owners scanners name where no class applies.
bool is_pseudo_owner(std::string_view consumer) {
  return consumer == "<module>" || consumer == "settings" || consumer == "wire_injector" || consumer == "Startup";
}

bool class_like(std::string_view type) { return type == "class" || type == "struct" || type == "interface"; }

bool injectable_kind(std::string_view type) {
  return class_like(type) || type == "function" || type == "module";
}

// Every text a record's name may match of a node: its name, its qualified
// name and each tail of the qualified name after a ".".
std::vector<std::string_view> match_keys(const std::string& name, const std::optional<std::string>& qualified) {
  // For the name "UserRepo" qualified as "app.users.UserRepo" the keys are "UserRepo",
  // "app.users.UserRepo", "users.UserRepo" and "UserRepo" again; add removes such repeats. The
  // views point into both arguments, which must outlive the result.
  std::vector<std::string_view> keys{name};
  if (!qualified) return keys;
  keys.push_back(*qualified);
  for (size_t dot = qualified->find('.'); dot != std::string::npos; dot = qualified->find('.', dot + 1)) {
    keys.push_back(std::string_view(*qualified).substr(dot + 1));
  }
  return keys;
}

OstrelError read_error(sqlite::Error error) { return OstrelError::database(std::move(error)); }

// The node columns of one row of kNodes.
struct ReadNode {
  std::string name;
  std::optional<std::string> qualified;
  NodeRow node;
};

// read_node reads these columns by position, so a change of their order must be made there too.
constexpr std::string_view kNodes =
    "SELECT name, qualified_name, id, node_type, file_path, line_start, line_end FROM graph_nodes WHERE level = 3";

bool read_node(const sqlite::Statement& row, ReadNode& out, std::optional<sqlite::Error>& bad) {
  std::optional<std::string> file;
  // The chain stops at the first column that fails. The row is then skipped, and load turns the
  // error left in `bad` into its own after the walk.
  if (!(read_column(row, 0, out.name, bad) && read_column(row, 1, out.qualified, bad) &&
        read_column(row, 2, out.node.id, bad) && read_column(row, 3, out.node.node_type, bad) &&
        read_column(row, 4, file, bad) && read_column(row, 5, out.node.line_start, bad) &&
        read_column(row, 6, out.node.line_end, bad))) {
    return false;
  }
  out.node.file_path = file.value_or("");
  // A constructor shares its class's node id and overwrites the class
  // node: it stands for the class.
  if (out.qualified && *out.qualified == out.name + "." + out.name) out.node.node_type = "class";
  return true;
}

// Of nodes that hold a line, the innermost: the latest start, then the
// earliest end, then the smallest id.
bool inner_of(const NodeRow& a, const NodeRow& b) {
  if (a.line_start != b.line_start) return a.line_start > b.line_start;
  if (a.line_end != b.line_end) return a.line_end < b.line_end;
  return a.id < b.id;
}

}  // namespace

bool NodeRow::holds(uint64_t line) const {
  return line_start && line_end && *line_start <= static_cast<int64_t>(line) &&
         static_cast<int64_t>(line) <= *line_end;
}

Expected<NodeIndex, OstrelError> NodeIndex::load(sqlite::Connection& conn, const std::vector<DiInjection>& records) {
  NodeIndex index;
  for (const auto& r : records) {
    // Both ends share one set, so a node kept for one record's consumer can also be found as
    // another record's target.
    index.wanted_.insert(r.consumer);
    index.wanted_.insert(r.injected_type);
    index.record_files_.insert(r.file);
  }
  auto rows = conn.prepare(kNodes);
  if (!rows) return unexpected(read_error(std::move(rows).error()));
  std::optional<sqlite::Error> bad;
  auto walked = rows->each_row([&](const sqlite::Statement& row) {
    ReadNode read;
    if (!read_node(row, read, bad)) return;
    const bool named = index.may_match(read.name, read.qualified);
    if (class_like(read.node.node_type) && index.record_files_.contains(read.node.file_path)) {
      // The position is noted before the node is appended. Exactly one of the two appends below
      // follows, here for an unnamed class or inside add, so the node lands at that position;
      // another append in between would break the link.
      index.classes_by_file_[read.node.file_path].push_back(static_cast<uint32_t>(index.nodes_.size()));
      if (!named) index.nodes_.push_back(std::move(read.node));
    }
    if (named) index.add(std::move(read.node), read.name, read.qualified);
  });
  if (!walked) return unexpected(read_error(std::move(walked).error()));
  if (bad) return unexpected(read_error(std::move(*bad)));
  if (auto files = index.load_files(conn); !files) return unexpected(std::move(files).error());
  // Relies on record_files_, filled from the records at the top.
  if (auto imports = index.load_imports(conn); !imports) return unexpected(std::move(imports).error());
  return index;
}

Expected<void, OstrelError> NodeIndex::load_files(sqlite::Connection& conn) {
  auto rows = conn.prepare("SELECT id, file_path FROM graph_nodes WHERE level = 2");
  if (!rows) return unexpected(read_error(std::move(rows).error()));
  std::optional<sqlite::Error> bad;
  auto walked = rows->each_row([&](const sqlite::Statement& row) {
    NodeRow node;
    std::optional<std::string> file;
    if (read_column(row, 0, node.id, bad) && read_column(row, 1, file, bad)) {
      node.node_type = "file";
      node.file_path = file.value_or("");
      // The pair builds its key before its value, so the id is copied before the node is moved
      // from.
      files_.emplace(node.id, std::move(node));
    }
  });
  if (!walked) return unexpected(read_error(std::move(walked).error()));
  if (bad) return unexpected(read_error(std::move(*bad)));
  return {};
}

// The files (of file or symbol nodes) that each record's file imports.
Expected<void, OstrelError> NodeIndex::load_imports(sqlite::Connection& conn) {
  auto rows = conn.prepare(
      "SELECT n.file_path FROM graph_edges e JOIN graph_nodes n ON n.id = e.to_id "
      "WHERE e.from_id = ?1 AND e.edge_type = 'imports' AND n.file_path IS NOT NULL");
  if (!rows) return unexpected(read_error(std::move(rows).error()));
  for (const auto& file : record_files_) {
    // The statement is reused for each file, and SQLite refuses to bind a statement that has been
    // stepped and not reset.
    rows->reset();
    if (auto bound = rows->bind(1, "file:" + file); !bound) return unexpected(read_error(std::move(bound).error()));
    std::optional<sqlite::Error> bad;
    auto& imported = imports_[file];
    auto walked = rows->each_row([&](const sqlite::Statement& row) {
      std::string path;
      if (read_column(row, 0, path, bad)) imported.insert(std::move(path));
    });
    if (!walked) return unexpected(read_error(std::move(walked).error()));
    if (bad) return unexpected(read_error(std::move(*bad)));
  }
  return {};
}

// Whether a node of this name and qualified name can be a record's end.
bool NodeIndex::may_match(const std::string& name, const std::optional<std::string>& qualified) const {
  const auto keys = match_keys(name, qualified);
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return wanted_.contains(k); });
}

void NodeIndex::add(NodeRow node, const std::string& name, const std::optional<std::string>& qualified) {
  auto keys = match_keys(name, qualified);
  keys.erase(std::remove_if(keys.begin(), keys.end(), [&](std::string_view k) { return !wanted_.contains(k); }),
             keys.end());
  std::sort(keys.begin(), keys.end());
  // Without this a node would be listed twice under one key, tie with itself in nearest and be
  // reported as ambiguous.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const auto at = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(std::move(node));
  for (const auto key : keys) by_key_[std::string(key)].push_back(at);
}

NodeIndex::Rank NodeIndex::place(const DiInjection& record, const NodeRow& node, int kind) const {
  const auto family = language_family_of(record.file);
  const auto imported = imports_.find(record.file);
  const bool imports_it = imported != imports_.end() && imported->second.contains(node.file_path);
  // Ranks compare place by place, so an earlier place outweighs all later ones: an unimported
  // class of the same family, {1,0,1,0}, beats an imported class of another family, {1,1,0,0}. The
  // test of `family` keeps two files without a known family from counting as related.
  return {node.file_path == record.file ? 0 : 1, family && family == language_family_of(node.file_path) ? 0 : 1,
          imports_it ? 0 : 1, kind};
}

// The candidates of `name` of the lowest rank; `kind` gives a node's kind
// rank, or none to rule it out.
template <class Kind>
Lookup NodeIndex::nearest(const DiInjection& record, const std::string& name, Kind kind) const {
  const auto hit = by_key_.find(name);
  if (hit == by_key_.end()) return {};
  std::optional<Rank> best;
  std::vector<const NodeRow*> chosen;
  for (const uint32_t at : hit->second) {
    const NodeRow& node = nodes_[at];
    const std::optional<int> k = kind(node);
    if (!k) continue;
    const Rank rank = place(record, node, *k);
    if (best && *best < rank) continue;
    // A strictly better rank discards the earlier choices, and an equal one joins them. Ranks
    // {1,0,1,0}, {0,0,1,1}, {0,0,1,1} in turn leave the last two as a tie.
    if (!best || rank < *best) chosen.clear();
    best = rank;
    chosen.push_back(&node);
  }
  if (chosen.size() == 1) return {chosen.front(), {}};
  // Sorting by id keeps the ids quoted in a warning independent of row order. If the kind test
  // ruled out every candidate, the list is empty and the result reads as not found, not as
  // ambiguous.
  std::sort(chosen.begin(), chosen.end(), [](const NodeRow* a, const NodeRow* b) { return a->id < b->id; });
  return {nullptr, std::move(chosen)};
}

// The innermost class-like node of the record's file whose lines hold the
// record's line; none when no class holds it.
const NodeRow* NodeIndex::enclosing_class(const DiInjection& record) const {
  const auto classes = classes_by_file_.find(record.file);
  if (classes == classes_by_file_.end()) return nullptr;
  const NodeRow* inner = nullptr;
  for (const uint32_t at : classes->second) {
    const NodeRow& node = nodes_[at];
    // Classes may nest, so the scan goes through the file's whole list instead of stopping at the
    // first that holds the line.
    if (node.holds(record.line) && (inner == nullptr || inner_of(node, *inner))) inner = &node;
  }
  return inner;
}

Lookup NodeIndex::consumer(const DiInjection& record) const {
  Lookup named = nearest(record, record.consumer,
                         [](const NodeRow& n) { return std::optional<int>(class_like(n.node_type) ? 0 : 1); });
  if (named.node != nullptr && named.node->file_path == record.file && class_like(named.node->node_type) &&
      !named.node->holds(record.line)) {
    if (const NodeRow* holder = enclosing_class(record)) return {holder, {}};
  }
  // The file node is the last resort: a real symbol called "Startup" wins over it, and a tie
  // between such symbols stays ambiguous.
  if (named.node != nullptr || named.ambiguous() || !is_pseudo_owner(record.consumer)) return named;
  const auto file = files_.find("file:" + record.file);
  return file == files_.end() ? Lookup{} : Lookup{&file->second, {}};
}

Lookup NodeIndex::target(const DiInjection& record) const {
  // Other node kinds, such as methods, are ruled out rather than ranked last, so they can neither
  // win nor cause a tie. Among nodes equal in the first three places, a class beats a function of
  // the same name.
  return nearest(record, record.injected_type, [](const NodeRow& n) -> std::optional<int> {
    if (!injectable_kind(n.node_type)) return std::nullopt;
    return class_like(n.node_type) ? 0 : 1;
  });
}

}  // namespace ostrel::di
