// Tying a history question to a checkout: the checkout must be the graph's
// own project, and a file asked about must be a plain path inside it. Also
// the one error type of the history analyses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "repo/project_id.h"
#include "util/expected.h"

namespace ostrel::history {

// Where the checkout path came from.
enum class RootSource { Launcher, GraphIndexState };

// "launcher" / "graph_index_state".
std::string_view to_text(RootSource source);

// Every failure of binding and mining; `message` is a full sentence for the
// end user and is all the error displays.
struct HistoryError {
  enum class Kind { Checkout, ProjectMismatch, Git, Pathspec };
  Kind kind = Kind::Git;
  std::string message;
};

// The checkout one tool call mines.
struct RepoBinding {
  std::filesystem::path root;       // as given
  std::string project_key;          // derived from the checkout; equals the graph's
  std::optional<std::string> tree;  // HEAD's tree id, when it can be read
  RootSource root_source = RootSource::Launcher;
};

// Checkout when `checkout` is no directory or has no project identity;
// ProjectMismatch when its key differs (byte for byte) from `graph_key`.
// The identity is derived through `memo` when given (the store's memo
// otherwise).
Expected<RepoBinding, HistoryError> bind_repo(const std::filesystem::path& checkout, std::string_view graph_key,
                                              RootSource source, const RootCommitMemo* memo = nullptr);

// The repository-relative path a caller asked about: trimmed, leading "./"
// removed. Pathspec when it is empty (also once "./" is gone), too long,
// holds a NUL, starts with '-', is absolute or climbs out with "..".
Expected<std::string, HistoryError> validate_pathspec(std::string_view path);

// A path for a message: invalid UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace ostrel::history
