#include "queries/graph_address.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>
#include <variant>

#include "repo/project_id.h"
#include "store/graph_catalog.h"
#include "store/loader.h"
#include "util/text.h"

namespace ostrel::queries {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return text::repair_utf8(p.string()); }

// What tells one file at a path from another, or from itself rewritten.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

int64_t nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// Whether the file was last modified before the current second began: a
// later change then shows in its modification time (git's rule).
bool settled(const FileIdentity& id) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const int64_t second = static_cast<int64_t>(now.tv_sec) * 1'000'000'000;
  return id.mtime_ns < second;
}

// The graphs opened by this process, by path. A handful at most: one
// server reads one project.
class OpenGraphs {
 public:
  std::optional<Ostrel> find(const fs::path& path, const FileIdentity& id) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(path);
    if (it == open_.end() || !(it->second.first == id)) return std::nullopt;
    return it->second.second;
  }

  void keep(const fs::path& path, const FileIdentity& id, const Ostrel& handle) {
    std::lock_guard lock(mutex_);
    if (open_.size() >= kCapacity && !open_.contains(path)) open_.clear();
    open_.insert_or_assign(path, std::pair{id, handle});
  }

 private:
  static constexpr size_t kCapacity = 8;
  std::mutex mutex_;
  std::map<fs::path, std::pair<FileIdentity, Ostrel>> open_;
};

OpenGraphs& open_graphs() {
  static OpenGraphs graphs;
  return graphs;
}

}  // namespace

Expected<Ostrel, QueryError> open_graph(const fs::path& path) {
  const auto id = identity_of(path);
  if (id) {
    if (auto kept = open_graphs().find(path, *id)) return std::move(*kept);
  }
  auto handle = Ostrel::open_existing(path, OstrelConfig::oss());
  if (!handle) return unexpected(QueryError::open_failed(std::move(handle).error()));
  // The identity taken before the open: a file replaced meanwhile differs
  // from it at the next open, which then opens the new file.
  if (id && settled(*id)) open_graphs().keep(path, *id, *handle);
  return std::move(*handle);
}

Expected<GraphAddress, QueryError> GraphAddress::for_path(const fs::path& dir) {
  auto id = loader::project_id_for_path(dir);
  if (!id) {
    return unexpected(QueryError::invalid_parameters("Cannot address '" + shown(dir) + "': " + id.error().message()));
  }
  return GraphAddress{id->key, loader::detect_tree_id(dir)};
}

Expected<fs::path, QueryError> resolve_graph_db(const GraphAddress& address) {
  // A text that is not a project key never names a file.
  if (!loader::is_valid_project_key(address.project)) {
    return unexpected(QueryError::invalid_parameters(InvalidProjectKey{address.project}.message()));
  }
  auto found = graph_catalog::resolve(loader::get_ostrel_base_dir(), address.project, address.tree);
  if (found) return std::move(*found);
  if (const auto* several = std::get_if<graph_catalog::SeveralTrees>(&found.error())) {
    std::string joined;
    for (const auto& label : several->labels) {
      if (!joined.empty()) joined += ", ";
      joined += label;
    }
    return unexpected(QueryError{QueryError::SeveralTrees{address.project, joined}});
  }
  if (address.tree) return unexpected(QueryError::not_available(address.project + " (tree '" + *address.tree + "')"));
  return unexpected(QueryError::not_available(address.project));
}

Expected<Ostrel, QueryError> open_ostrel(const GraphAddress& address) {
  auto path = resolve_graph_db(address);
  if (!path) return unexpected(std::move(path).error());
  return open_graph(*path);
}

}  // namespace ostrel::queries
