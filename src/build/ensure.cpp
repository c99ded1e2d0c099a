#include "build/ensure.h"

#include <mutex>
#include <set>

#include "store/loader.h"
#include "util/text.h"

namespace ostrel {

namespace {

struct Describe {
  std::string operator()(const CanonicalizeFailed& e) const {
    return "Failed to canonicalize project path " + text::repair_utf8(e.path.native()) + ": " +
           e.error.message();
  }
};

// True the first time a previous key is offered in this process.
bool first_sight_of(const std::string& previous_key) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  return seen.insert(previous_key).second;
}

}  // namespace

std::string message(const EnsureError& error) { return std::visit(Describe{}, error); }

namespace ensure {

Expected<ProjectId, EnsureError> project_id_for_path(const std::filesystem::path& dir) {
  auto derived = ProjectId::derive(dir);
  if (!derived) return unexpected(EnsureError{CanonicalizeFailed{dir, derived.error()}});
  ProjectId project = std::move(derived).value();
  // The graphs stay under the previous key when moving them fails; there is
  // no second attempt in this process.
  if (project.previous_key && first_sight_of(*project.previous_key)) {
    (void)loader::migrate_previous_graphs(project);
  }
  return project;
}

}  // namespace ensure
}  // namespace ostrel
