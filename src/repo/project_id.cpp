#include "repo/project_id.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "repo/git_cmd.h"
#include "repo/git_facts.h"
#include "repo/remote_key.h"
#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

std::string_view to_text(ProjectIdKind kind) {
  switch (kind) {
    case ProjectIdKind::Override: return "override";
    case ProjectIdKind::GitRemote: return "git-remote";
    case ProjectIdKind::GitRoot: return "git-root";
    case ProjectIdKind::Path: return "path";
  }
  return "path";
}

PathScope::PathScope(const fs::path& dir) : root(dir), canonical_root(canonical_or_given(dir)) {}

namespace {

// `path` below `base` (whole components); none when `base` is not a prefix.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& base) {
  if (base.empty()) return std::nullopt;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator of the base
    if (p == path.end() || *b != *p) return std::nullopt;
  }
  fs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

}  // namespace

std::string PathScope::relative(const fs::path& path) const {
  std::optional<fs::path> rel = strip_prefix(path, canonical_root);
  if (!rel) rel = strip_prefix(path, root);
  if (!rel) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (!ec) {
      rel = strip_prefix(canonical, canonical_root);
      if (!rel) rel = strip_prefix(canonical, root);
    }
  }
  std::string out = text::repair_utf8(rel ? rel->native() : path.native());
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace project_id {

std::string hash_identity(ProjectIdKind kind, std::string_view identity, std::string_view scope) {
  Sha256 h;
  h.update(to_text(kind));
  h.update(std::string_view("\0", 1));
  h.update(identity);
  h.update(std::string_view("\0", 1));
  h.update(scope);
  const auto digest = h.digest();
  return to_hex(digest.data(), 8);
}

std::string legacy_normalize_remote_url(std::string_view url) {
  std::string s(text::trim(url));
  if (s.starts_with("git@")) {
    s.erase(0, 4);
    const size_t colon = s.find(':');
    if (colon != std::string::npos) s[colon] = '/';
  } else {
    for (std::string_view scheme : {"https://", "http://", "ssh://", "git://"}) {
      if (s.starts_with(scheme)) {
        s.erase(0, scheme.size());
        break;
      }
    }
    const size_t at = s.find('@');
    if (at != std::string::npos) s.erase(0, at + 1);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.size() >= 4 && s.ends_with(".git")) s.resize(s.size() - 4);
  return text::to_lower(s);
}

}  // namespace project_id

namespace {

struct Identity {
  ProjectIdKind kind;
  std::string text;
};

std::string path_text(const fs::path& p) { return text::repair_utf8(p.native()); }

std::optional<std::string> git_text(const fs::path& dir, std::string_view purpose,
                                    std::initializer_list<std::string_view> args) {
  return GitCmd::in_dir(dir).purpose(purpose).args(args).text();
}

// The repository's top for a canonical directory, if it lies in one.
std::optional<fs::path> find_top(const fs::path& dir) {
  auto layout = git_facts::discover(dir);
  if (layout.has_value()) return layout.value().work_tree;
  if (layout.is_known_absent()) return std::nullopt;
  const auto printed = git_text(dir, "finding the repository's top", {"rev-parse", "--show-toplevel"});
  if (!printed) return std::nullopt;
  return canonical_or_given(fs::path(*printed));
}

// The part of `dir` below `top`, "/"-separated; empty when not below it.
std::string scope_of(const fs::path& dir, const fs::path& top) {
  auto d = dir.begin();
  for (auto t = top.begin(); t != top.end(); ++t, ++d) {
    if (d == dir.end() || *d != *t) return {};
  }
  std::string scope;
  for (; d != dir.end(); ++d) {
    if (!scope.empty()) scope += '/';
    scope += d->native();
  }
  scope = text::repair_utf8(scope);
  std::replace(scope.begin(), scope.end(), '\\', '/');
  return scope;
}

// An override key of the repository: from its file, or from git's reading of
// the local configuration when the file holds something the reader does not follow.
std::optional<std::string> local_config(const fs::path& top, const git_facts::RepoLayout& layout,
                                        std::string_view key) {
  auto answer = git_facts::config_value(layout, key);
  if (answer.has_value()) return std::move(answer).value();
  if (answer.is_known_absent()) return std::nullopt;
  return git_text(top, "reading the repository's configuration", {"config", "--local", "--get", key});
}

std::optional<std::string> origin_url(const fs::path& top,
                                      const git_facts::Answer<git_facts::RepoLayout>& layout) {
  if (layout.is_known_absent()) return std::nullopt;
  if (layout.has_value()) {
    auto answer = git_facts::config_value(layout.value(), "remote.origin.url");
    if (answer.has_value()) return std::move(answer).value();
    if (answer.is_known_absent()) return std::nullopt;
  }
  return git_text(top, "reading the origin remote", {"remote", "get-url", "origin"});
}

std::optional<std::string> identity_override(const fs::path& top,
                                             const git_facts::Answer<git_facts::RepoLayout>& layout) {
  if (!layout.has_value()) return std::nullopt;
  for (std::string_view key : {"tarvik.projectId", "vemq.projectId"}) {
    const auto value = local_config(top, layout.value(), key);
    if (!value) continue;
    const std::string_view trimmed = text::trim(*value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::atomic<uint64_t> root_walks_started{0};

// Whether ancestry in the repository may differ from what its commits
// record: a shallow clone, or what git_facts::ancestry_replaced names.
bool ancestry_rewritten(const fs::path& common) {
  std::error_code ec;
  const bool shallow = fs::exists(common / "shallow", ec);
  return shallow || ec || git_facts::ancestry_replaced(common);
}

// The HEAD commit under which the root commits of the repository at `top`
// can be remembered; none when ancestry may be rewritten or HEAD is unknown.
std::optional<std::string> memo_key(const fs::path& top) {
  const auto layout = git_facts::discover(top);
  if (!layout.has_value() || ancestry_rewritten(layout.value().common_dir)) return std::nullopt;
  auto head = git_facts::head_commit(layout.value());
  if (!head.has_value()) return std::nullopt;
  return std::move(head).value();
}

// The non-blank lines of git's output, trimmed and sorted.
std::vector<std::string> sorted_lines(std::string_view out) {
  std::vector<std::string> lines;
  for (const std::string_view line : text::lines(out)) {
    if (const std::string_view trimmed = text::trim(line); !trimmed.empty()) lines.emplace_back(trimmed);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The root commits of `rev` in `top`, sorted and ","-joined; none when git
// lists none or fails.
std::optional<std::string> walk_root_commits(const fs::path& top, std::string_view rev) {
  root_walks_started.fetch_add(1, std::memory_order_relaxed);
  const auto out = git_text(top, "listing the root commits", {"rev-list", "--max-parents=0", rev});
  if (!out) return std::nullopt;
  const std::vector<std::string> roots = sorted_lines(*out);
  if (roots.empty()) return std::nullopt;
  std::string joined;
  for (const auto& r : roots) joined += (joined.empty() ? "" : ",") + r;
  return joined;
}

// Whether every commit of the ","-joined `roots` is a commit without parents
// in the repository at `top`: git looks at those commits alone (no walk), so
// this costs one short git run where a walk reads the whole history. A memo
// file is outside input; a record naming anything else (a commit with
// parents, another object, an id the repository lacks) is not believed.
bool are_root_commits(const fs::path& top, std::string_view roots) {
  std::vector<std::string> given;
  for (std::string_view rest = roots; !rest.empty();) {
    const size_t comma = rest.find(',');
    given.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  if (given.empty()) return false;
  const auto out = GitCmd::in_dir(top)
                       .purpose("checking the remembered root commits")
                       .args({"rev-list", "--no-walk", "--max-parents=0"})
                       .args(given)
                       .text();
  if (!out) return false;
  std::sort(given.begin(), given.end());
  return sorted_lines(*out) == given;
}

// The root commits of HEAD: remembered ones when `memo` holds them for the
// HEAD commit and they are root commits here, else walked (for that commit
// id, so that what is recorded is exactly its answer even if HEAD moves
// meanwhile); a walk replaces a record that was not believed.
std::optional<std::string> root_commits(const fs::path& top, const RootCommitMemo* memo) {
  const std::optional<std::string> head = memo ? memo_key(top) : std::nullopt;
  if (!head) return walk_root_commits(top, "HEAD");
  if (auto confirmed = memo->confirmed(*head)) return confirmed;
  if (auto recalled = memo->recall(*head); recalled && are_root_commits(top, *recalled)) {
    memo->confirm(*head, *recalled);
    return recalled;
  }
  auto walked = walk_root_commits(top, *head);
  if (walked) {
    memo->record(*head, *walked);
    memo->confirm(*head, *walked);
  }
  return walked;
}

// The repository's root commits, or the directory's own path.
Identity fallback_identity(const std::optional<fs::path>& top, const fs::path& dir, const RootCommitMemo* memo) {
  if (top) {
    if (auto roots = root_commits(*top, memo)) return {ProjectIdKind::GitRoot, std::move(*roots)};
  }
  return {ProjectIdKind::Path, path_text(dir)};
}

}  // namespace

Expected<ProjectId, std::error_code> ProjectId::derive(const fs::path& dir, const RootCommitMemo* memo) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return unexpected(ec);

  const std::optional<fs::path> top = find_top(canonical);
  ProjectId id;
  id.scope = top ? scope_of(canonical, *top) : std::string();

  std::optional<std::string> raw_remote, normalized, override_text;
  if (top) {
    const auto layout = git_facts::discover(*top);
    raw_remote = origin_url(*top, layout);
    if (raw_remote) normalized = remote_key::normalize_remote(*raw_remote);
    override_text = identity_override(*top, layout);
  }

  std::optional<Identity> fallback;
  auto get_fallback = [&]() -> const Identity& {
    if (!fallback) fallback = fallback_identity(top, canonical, memo);
    return *fallback;
  };

  Identity chosen = override_text ? Identity{ProjectIdKind::Override, *override_text}
                    : normalized  ? Identity{ProjectIdKind::GitRemote, *normalized}
                                  : get_fallback();
  id.kind = chosen.kind;
  id.identity = std::move(chosen.text);
  id.key = project_id::hash_identity(id.kind, id.identity, id.scope);

  const Identity previous =
      raw_remote ? Identity{ProjectIdKind::GitRemote, project_id::legacy_normalize_remote_url(*raw_remote)}
                 : get_fallback();
  std::string previous_key = project_id::hash_identity(previous.kind, previous.text, id.scope);
  if (previous_key != id.key) id.previous_key = std::move(previous_key);

  id.path_scope = PathScope(canonical);
  return id;
}

namespace project_id::detail {

uint64_t root_walks() { return root_walks_started.load(std::memory_order_relaxed); }

}  // namespace project_id::detail
}  // namespace ostrel
