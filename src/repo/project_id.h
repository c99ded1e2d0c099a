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

// The root commits of HEAD commits, remembered between processes so that the
// identity of a checkout without a usable remote need not walk its whole
// history each time. A commit id fixes its ancestry, so the root commits of
// a HEAD commit never change; the caller only consults it where nothing
// rewrites ancestry (no shallow clone, grafts or replace references).
class RootCommitMemo {
 public:
  virtual ~RootCommitMemo() = default;
  // The root commits recorded for `head` (sorted, ","-joined); none when
  // nothing usable is recorded.
  virtual std::optional<std::string> recall(std::string_view head) const = 0;
  // Records `roots` for `head`. Best effort: what cannot be recorded is
  // walked again next time.
  virtual void record(std::string_view head, std::string_view roots) const = 0;
  // The root commits this memo has seen confirmed for `head` (checked
  // against the repository, or walked) in its life, believed without
  // asking git again: a commit id fixes its ancestry. None unless a memo
  // keeps them.
  virtual std::optional<std::string> confirmed(std::string_view /*head*/) const { return std::nullopt; }
  // Notes that `roots` are the root commits of `head` (see confirmed).
  virtual void confirm(std::string_view /*head*/, std::string_view /*roots*/) const {}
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
  // With `memo`, the root commits of HEAD are taken from it when it holds
  // them and recorded there after a walk.
  static Expected<ProjectId, std::error_code> derive(const std::filesystem::path& dir,
                                                     const RootCommitMemo* memo = nullptr);
};

namespace project_id {

// First 8 bytes of SHA-256(tag, 0, identity, 0, scope) in lower-case hex.
std::string hash_identity(ProjectIdKind kind, std::string_view identity, std::string_view scope);

// The older scheme's reading of a remote URL (keeps a port, for one).
std::string legacy_normalize_remote_url(std::string_view url);

namespace detail {
// The number of walks for root commits this process has started (test seam).
uint64_t root_walks();
}  // namespace detail

}  // namespace project_id
}  // namespace ostrel
