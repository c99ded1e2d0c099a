/*
 * Reads the `mitigates` annotations into two maps, from symbol id and from file path to the
 * canonical threats controlled there, and answers whether an exposure is covered. Threats are
 * canonicalised both when stored and when asked about, so the two sides meet however each was
 * written. `kept` wraps `load` so that a connection can hold one index for later callers.
 */
#include "security/mitigation_index.h"

#include "store/read_model.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::security {

namespace {

constexpr std::string_view kMitigations =
    "SELECT a.file_path, a.node_id, a.annotation_json, n.level FROM annotations a LEFT JOIN graph_nodes n ON n.id = "
    "a.node_id WHERE a.verb = 'mitigates'";

// The "threat" of an annotation's JSON when it is a string.
std::optional<std::string> threat_of(const std::string& annotation_json) {
  const Json parsed = json::parse_or_discarded(annotation_json);
  if (!parsed.is_object()) return std::nullopt;
  const auto found = parsed.find("threat");
  if (found == parsed.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Each round takes one '#' and the white space after it: " # # sqli " is trimmed to "# # sqli",
// then becomes "# sqli" and "sqli". A text of nothing but '#' and white space ends empty.
std::string canonical_threat(std::string_view text) {
  std::string_view rest = text::trim(text);
  while (!rest.empty() && rest.front() == '#') rest = text::trim_start(rest.substr(1));
  return std::string(rest);
}

Result<MitigationIndex> MitigationIndex::load(sqlite::Connection& conn) {
  MitigationIndex index;
  auto read = read_rows(conn, kMitigations, "the mitigations", [&](const sqlite::Statement& row) {
    std::string file, annotation_json;
    std::optional<std::string> node_id;
    std::optional<int64_t> level;
    std::optional<sqlite::Error> bad;
    if (!(sqlite::read_column(row, 0, file, bad) && sqlite::read_column(row, 1, node_id, bad) &&
          sqlite::read_column(row, 2, annotation_json, bad) && sqlite::read_column(row, 3, level, bad))) {
      ++index.skipped_rows_;
      return;
    }
    auto threat = threat_of(annotation_json);
    if (!threat) return;
    // An empty level is not equal to 3, so an annotation whose node is missing from graph_nodes,
    // or is at another level, covers its whole file.
    if (level == 3 && node_id) {
      index.by_node_[*node_id].insert(canonical_threat(*threat));
    } else {
      index.by_file_[file].insert(canonical_threat(*threat));
    }
  });
  if (!read) return unexpected(std::move(read).error());
  return index;
}

Result<std::shared_ptr<const MitigationIndex>> MitigationIndex::kept(sqlite::Connection& conn) {
  return conn.derived<MitigationIndex>([&]() -> Result<std::shared_ptr<const MitigationIndex>> {
    auto index = load(conn);
    if (!index) return unexpected(std::move(index).error());
    return std::make_shared<const MitigationIndex>(std::move(*index));
  });
}

bool MitigationIndex::holds(const std::map<std::string, Threats, std::less<>>& pairs, std::string_view key,
                            std::string_view threat) {
  // The transparent comparator lets the map be searched by view without building a string.
  const auto found = pairs.find(key);
  return found != pairs.end() && found->second.contains(threat);
}

bool MitigationIndex::covers(const std::optional<std::string>& node_id, std::string_view file,
                             std::string_view threat) const {
  const std::string canonical = canonical_threat(threat);
  // The symbol's own controls are tried first, then those of the file; an exposure on no node can
  // only be met by the file.
  if (node_id && holds(by_node_, *node_id, canonical)) return true;
  return holds(by_file_, file, canonical);
}

size_t MitigationIndex::node_pairs() const {
  size_t n = 0;
  for (const auto& [node, threats] : by_node_) n += threats.size();
  return n;
}

size_t MitigationIndex::file_pairs() const {
  size_t n = 0;
  for (const auto& [file, threats] : by_file_) n += threats.size();
  return n;
}

}  // namespace ostrel::security
