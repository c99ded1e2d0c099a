// A project's identity and key. The key (16 lower-case hex digits) names the
// project's graph files; it is derived from the checkout alone, the same way
// in both programs, so the server finds what the builder wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/expected.h"

namespace ostrel {

// Where the identity was taken from, in order of preference.
enum class ProjectIdKind { Override, GitRemote, GitRoot, Path };

// "override", "git-remote", "git-root", "path": hashed into the key and stored.
std::string_view to_text(ProjectIdKind kind);

// The project directory as given and canonicalised.
struct PathScope {
  PathScope() = default;
  // `canonical_root` falls back to a copy of `root` when it cannot be resolved.
  explicit PathScope(const std::filesystem::path& root);

  std::filesystem::path root;
  std::filesystem::path canonical_root;

  // `path` relative to the root as stored text: "/" separators, invalid
  // UTF-8 replaced, "" for the root itself. A path outside the root is kept
  // whole.
  std::string relative(const std::filesystem::path& path) const;
};

struct ProjectId {
  std::string key;
  ProjectIdKind kind = ProjectIdKind::Path;
  // The text that was hashed: override, normalised remote, root commits or path.
  std::string identity;
  // The directory's "/"-separated path inside its repository; empty at the
  // top or outside a repository.
  std::string scope;
  // The key the older identity scheme gave, when it differs from `key`.
  std::optional<std::string> previous_key;
  PathScope path_scope;

  // Fails only when the directory cannot be canonicalised; git trouble just
  // moves on to the next kind of identity.
  static Expected<ProjectId, std::error_code> derive(const std::filesystem::path& dir);
};

namespace project_id {

// First 8 bytes of SHA-256(tag, 0, identity, 0, scope) in lower-case hex.
std::string hash_identity(ProjectIdKind kind, std::string_view identity, std::string_view scope);

// The older scheme's reading of a remote URL (keeps a port, for one).
std::string legacy_normalize_remote_url(std::string_view url);

}  // namespace project_id
}  // namespace ostrel
