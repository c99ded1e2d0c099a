#include "history/depth.h"

#include <algorithm>
#include <system_error>

#include "repo/git_facts.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel::history {

namespace fs = std::filesystem;

namespace {

// git's list of boundary commits is one id a line; a clone with many
// branches lists one per cut branch, so a megabyte holds all of them.
constexpr uint64_t kShallowFileBytes = 1u << 20;

constexpr std::string_view kShallowNote =
    "this checkout is a shallow clone: git holds no commit older than its boundary, so every count, author, "
    "age and bus factor here stops there and says nothing of the history before it; run `git fetch --unshallow` "
    "in the checkout to read the whole history";

// The ids of git's list, one a line, sorted and distinct.
std::vector<std::string> boundary_ids(const std::string& listed) {
  std::vector<std::string> ids;
  for (const auto line : text::lines(listed)) {
    const auto id = text::trim(line);
    if (!id.empty()) ids.emplace_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

std::optional<ShallowBoundary> shallow_boundary(const fs::path& root) {
  const auto layout = git_facts::discover(root);
  if (!layout.has_value()) return std::nullopt;
  const fs::path listed = layout.value().common_dir / "shallow";
  std::error_code ec;
  if (!fs::exists(listed, ec) && !ec) return std::nullopt;
  const auto bytes = read_regular_file(listed, kShallowFileBytes);
  if (!bytes) return ShallowBoundary{};
  return ShallowBoundary{boundary_ids(*bytes)};
}

Json history_depth_json(const std::optional<ShallowBoundary>& boundary) {
  if (!boundary) return Json{{"shallow", false}};
  Json listed = Json::array();
  const size_t n = std::min(boundary->commits.size(), kBoundaryListed);
  for (size_t i = 0; i < n; ++i) listed.push_back(boundary->commits[i]);
  return Json{{"boundary", std::move(listed)},
              {"boundary_commits", boundary->commits.size()},
              {"note", kShallowNote},
              {"shallow", true}};
}

}  // namespace ostrel::history
