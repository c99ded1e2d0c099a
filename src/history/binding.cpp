/*
 * Ties history reading to one working copy and checks the file paths asked of it. `bind_repo`
 * returns a binding only when the project key derived from the checkout equals the graph's key.
 * `validate_pathspec` judges a path by its text alone and does not look at the disk, so an
 * accepted path need not exist. Failures come back as a `HistoryError` whose kind tells checkout,
 * project and path problems apart. The two share no state and need no order between them.
 */
#include "history/binding.h"

#include <system_error>

#include "store/loader.h"
#include "util/text.h"

namespace ostrel::history {

namespace fs = std::filesystem;

namespace {

// Measured in bytes after trimming: 4096 still passes, 4097 is refused.
constexpr size_t kMaxPathBytes = 4096;

HistoryError error(HistoryError::Kind kind, std::string message) { return {kind, std::move(message)}; }

HistoryError no_checkout(const fs::path& checkout) {
  return error(HistoryError::Kind::Checkout,
               "no checkout at '" + display_path(checkout) +
                   "' to read history from. Git history is mined from the working copy, not from the graph — the "
                   "graph records where it was built, and that path is diagnostics only.");
}

HistoryError mismatch(const fs::path& checkout, std::string_view ours, std::string_view graphs) {
  return error(HistoryError::Kind::ProjectMismatch,
               "the checkout at '" + display_path(checkout) + "' is project " + std::string(ours) +
                   " and this graph is project " + std::string(graphs) +
                   ". Refusing to report one repository's history under another's name — relaunch bound to the "
                   "right checkout (`--project-path <dir>`).");
}

// The `error_code` overload reports failure without throwing, so a path that cannot be examined
// counts as no directory and is reported like a missing checkout.
bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// True when a segment between '/' or '\' is exactly "..".
bool climbs_out(std::string_view t) {
  // Compares whole segments, so `a/../b` is caught although it would end inside the root, while
  // `a..b` is not. After a trailing separator `start` equals the size, where `substr` is still
  // valid and gives an empty segment.
  size_t start = 0;
  while (start <= t.size()) {
    const size_t end = t.find_first_of("/\\", start);
    const std::string_view segment = t.substr(start, end == std::string_view::npos ? t.npos : end - start);
    if (segment == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// The first reason `t` (already trimmed) is refused, if any.
std::optional<std::string_view> refusal(std::string_view t) {
  // The empty test must come first, because `front()` needs at least one character. The first
  // reason that matches is the one reported.
  if (t.empty()) return "it is empty";
  if (t.size() > kMaxPathBytes) return "it is longer than any path git will hold";
  if (t.find('\0') != std::string_view::npos) return "it contains a NUL";
  if (t.front() == '-') return "it starts with '-', which git's option parser would read as a flag";
  // A colon in second place is read as a drive letter whatever the platform, so `C:\x` and `C:x`
  // are refused, and so is a file named `a:b`.
  if (t.front() == '/' || t.front() == '\\' || (t.size() > 1 && t[1] == ':')) {
    return "it is absolute, and history is only mined inside the bound repository";
  }
  if (climbs_out(t)) return "it walks out of the repository ('..')";
  return std::nullopt;
}

std::string_view without_dot_slashes(std::string_view t) {
  while (t.substr(0, 2) == "./") t.remove_prefix(2);
  return t;
}

}  // namespace

std::string_view to_text(RootSource source) {
  return source == RootSource::Launcher ? "launcher" : "graph_index_state";
}

// Meant for messages: the repaired text may differ from the path's real bytes, so it should not be
// used to open anything.
std::string display_path(const fs::path& path) { return text::repair_utf8(path.native()); }

Expected<RepoBinding, HistoryError> bind_repo(const fs::path& checkout, std::string_view graph_key,
                                              RootSource source, const RootCommitMemo* memo) {
  if (!is_existing_directory(checkout)) return unexpected(no_checkout(checkout));
  // A null `memo` selects the overload that works without one.
  auto id = memo ? loader::project_id_for_path(checkout, *memo) : loader::project_id_for_path(checkout);
  if (!id) {
    return unexpected(error(HistoryError::Kind::Checkout, "cannot derive a project identity for '" +
                                                              display_path(checkout) +
                                                              "': " + id.error().message()));
  }
  if (id->key != graph_key) return unexpected(mismatch(checkout, id->key, graph_key));
  // Built only after the keys match, so the tree id is not looked up for a checkout of another
  // project.
  return RepoBinding{checkout, id->key, loader::detect_tree_id(checkout), source};
}

Expected<std::string, HistoryError> validate_pathspec(std::string_view path) {
  const std::string_view t = text::trim(path);
  auto reason = refusal(t);
  // "./" alone names the root, not a file: it is as empty as "".
  const std::string_view accepted = without_dot_slashes(t);
  // Applies only when `refusal` found nothing, so an earlier reason is not overwritten.
  if (!reason && accepted.empty()) reason = "it is empty";
  if (reason) {
    // Quotes the path as the caller gave it, not the trimmed form.
    return unexpected(error(HistoryError::Kind::Pathspec,
                            "'" + text::repair_utf8(path) + "' is not a path inside this repository: " +
                                std::string(*reason) +
                                ". Give a path relative to the repository root, as the graph spells it."));
  }
  // Returns a copy, since the views point into the caller's text. For ` ./src/a.rs ` the result is
  // `src/a.rs`.
  return std::string(accepted);
}

}  // namespace ostrel::history
