/*
 * Answers questions about a repository by reading git's own files, with no git process started.
 * `discover` finds the RepoLayout that most other functions take: HEAD, the index and
 * config.worktree are read from its git_dir, config and packed-refs from its common_dir, and loose
 * references from the first, then the second. The config parser refuses a whole file over one
 * construct it does not handle, because a skipped line could change the answer. Doubt mostly comes
 * back as unknown or as no value, kept apart from a known absence, so that a caller can tell "not
 * there" from "could not tell"; `ancestry_replaced` reports doubt as true instead.
 */
#include "repo/git_facts.h"

#include <sys/stat.h>

#include <set>

#include "util/files.h"
#include "util/text.h"

namespace ostrel::git_facts {

namespace fs = std::filesystem;

namespace {

// Repository files worth reading are tiny; a packed-refs file of a huge
// repository may reach megabytes. Past this, git is asked instead.
constexpr size_t kMaxFileBytes = 64u << 20;
// Bounds the names `resolve_ref` looks up for one question, the first included, so that two
// references naming each other end in no value and not in an endless loop.
constexpr int kMaxRefChain = 8;

// The file's bytes when it is a regular file (links followed) of bounded,
// well-formed UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_regular_file(path, kMaxFileBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

// True for an empty string too; `is_object_id` checks the length first, so that case does not
// reach it from there.
bool is_hex(std::string_view s) {
  for (char c : s) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return false;
  }
  return true;
}

// An id is written with two hex digits a byte: 40 for the 20 bytes of SHA-1, 64 for the 32 bytes
// of SHA-256. Abbreviated ids are refused.
bool is_object_id(std::string_view s) { return (s.size() == 40 || s.size() == 64) && is_hex(s); }

// Lines split at line feeds, a carriage return before the feed dropped; a
// final line feed ends the last line and starts no new one.
std::vector<std::string_view> split_lines(std::string_view content) {
  std::vector<std::string_view> lines = text::lines(content);
  // The split leaves an empty piece after a final line feed, and for empty content: "a\nb\n" comes
  // as "a", "b", "" and loses the last. The pop relies on `text::lines` giving at least one piece
  // even for empty content.
  if (content.empty() || content.ends_with('\n')) lines.pop_back();
  return lines;
}

fs::path relative_to(const fs::path& base, std::string_view target) {
  const fs::path p(target);
  return p.is_absolute() ? p : base / p;
}

bool is_existing_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The ".git" file of a linked worktree or submodule: "gitdir: <path>".
Answer<RepoLayout> layout_from_git_file(const fs::path& dir, const fs::path& git_file) {
  // Once a ".git" file is found, each failure here is unknown, not absent: something claims to be
  // a repository, so `discover` does not go on to a parent directory and answer for a different
  // one.
  const auto content = read_text(git_file);
  if (!content) return Answer<RepoLayout>::unknown();
  const std::string_view line = text::trim(*content);
  constexpr std::string_view kPrefix = "gitdir:";
  if (!line.starts_with(kPrefix)) return Answer<RepoLayout>::unknown();
  const std::string_view target = text::trim(line.substr(kPrefix.size()));
  if (target.empty()) return Answer<RepoLayout>::unknown();
  // A relative target counts from the directory holding the ".git" file, not from the process's
  // working directory.
  const fs::path git_dir = relative_to(dir, target);
  if (!is_existing_directory(git_dir)) return Answer<RepoLayout>::unknown();
  const fs::path resolved = canonical_or_given(git_dir);
  return Answer<RepoLayout>::of({dir, resolved, read_commondir(resolved)});
}

std::optional<dev_t> device_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

std::optional<std::string> packed_ref(const fs::path& common_dir, std::string_view name) {
  const auto content = read_text(common_dir / "packed-refs");
  if (!content) return std::nullopt;
  for (std::string_view line : split_lines(*content)) {
    // "#" starts the header line, and "^" a line with the object that the annotated tag on the
    // line above points to. Neither names a reference.
    if (line.empty() || line.front() == '#' || line.front() == '^') continue;
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, blank);
    if (text::trim(line.substr(blank + 1)) == name && is_object_id(id)) return std::string(id);
  }
  return std::nullopt;
}

// Names come from the contents of HEAD and other reference files and are joined onto a directory
// to be opened, so one that could lead outside it, such as "refs/../../x", is refused.
// `resolve_ref` repeats the test for each name in a chain.
bool is_acceptable_ref_name(std::string_view name) {
  return name.starts_with("refs/") && name.find("..") == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
         !fs::path(name).is_absolute();
}

// One "[...]" header: the section (lower-cased) with a subsection kept as given.
std::optional<std::string> parse_section_header(std::string_view inner) {
  const size_t quote = inner.find('"');
  if (quote == std::string_view::npos) {
    if (text::contains_white_space(inner)) return std::nullopt;
    return text::to_lower(inner);
  }
  // The section name ignores case and the subsection does not: `Remote "Origin"` becomes
  // "remote.Origin".
  const std::string section = text::to_lower(text::trim(inner.substr(0, quote)));
  const std::string_view rest = inner.substr(quote + 1);
  if (rest.empty() || rest.back() != '"') return std::nullopt;
  const std::string_view sub = rest.substr(0, rest.size() - 1);
  // A backslash would be an escape, which is not decoded here; the header is refused so that no
  // wrong name is stored.
  if (sub.find('\\') != std::string_view::npos) return std::nullopt;
  return section + "." + std::string(sub);
}

// An include pulls in settings from another file that this parser does not open, so
// `parse_config_text` gives up on the file. The cut at the first dot also catches the conditional
// form, whose condition is stored as a subsection.
bool is_include_header(std::string_view header) {
  const std::string_view head = header.substr(0, header.find('.'));
  return head == "include" || head == "includeif";
}

}  // namespace

// A linked worktree keeps its own HEAD and index but shares configuration and references with the
// main repository. With git_dir "/r/.git/worktrees/w" and the content "../..", the result is
// "/r/.git". When the file is missing or empty, or names no existing directory, git_dir serves as
// its own common directory.
fs::path read_commondir(const fs::path& git_dir) {
  const auto content = read_text(git_dir / "commondir");
  if (!content) return git_dir;
  const std::string_view target = text::trim(*content);
  if (target.empty()) return git_dir;
  const fs::path common = relative_to(git_dir, target);
  if (!is_existing_directory(common)) return git_dir;
  return canonical_or_given(common);
}

Answer<RepoLayout> discover(const fs::path& start) {
  std::error_code ec;
  fs::path s = fs::absolute(start, ec);
  if (ec) s = start;
  // The walk upwards stays on the file system it began on: a ".git" above a mount point is not
  // taken. Both sides must also agree on whether `stat` worked, which keeps the dereferences below
  // valid.
  const auto start_dev = device_of(s);
  for (fs::path dir = s;; dir = dir.parent_path()) {
    const auto dev = device_of(dir);
    if (dev.has_value() != start_dev.has_value()) break;
    if (dev && *dev != *start_dev) break;
    const fs::path entry = dir / ".git";
    const fs::file_status st = fs::status(entry, ec);
    if (fs::is_directory(st)) return Answer<RepoLayout>::of({dir, entry, read_commondir(entry)});
    if (fs::is_regular_file(st)) return layout_from_git_file(dir, entry);
    // Tested after the entry check, so the root directory itself is still examined before the walk
    // ends.
    if (!dir.has_relative_path() || dir.parent_path() == dir) break;
  }
  return Answer<RepoLayout>::known_absent();
}

HeadState read_head(const fs::path& git_dir) {
  const auto content = read_text(git_dir / "HEAD");
  if (!content) return {};
  const std::string_view head = text::trim(*content);
  if (head.starts_with("ref:")) {
    return {HeadState::Kind::Symbolic, std::string(text::trim(head.substr(4)))};
  }
  if (is_object_id(head)) return {HeadState::Kind::Detached, std::string(head)};
  return {};
}

// Follows symbolic references until one holds an id. A loose file is preferred to packed-refs,
// because git leaves an outdated packed line in place when it updates a reference. The worktree's
// own directory comes before the common one, since some references belong to a single checkout.
std::optional<std::string> resolve_ref(const RepoLayout& layout, std::string_view name) {
  std::string current(name);
  for (int step = 0; step < kMaxRefChain; ++step) {
    if (!is_acceptable_ref_name(current)) return std::nullopt;
    auto loose = read_text(layout.git_dir / current);
    if (!loose) loose = read_text(layout.common_dir / current);
    if (!loose) return packed_ref(layout.common_dir, current);
    const std::string_view value = text::trim(*loose);
    if (value.starts_with("ref:")) {
      current = std::string(text::trim(value.substr(4)));
      continue;
    }
    if (is_object_id(value)) return std::string(value);
    return std::nullopt;
  }
  return std::nullopt;
}

Answer<std::string> head_commit(const RepoLayout& layout) {
  const HeadState head = read_head(layout.git_dir);
  switch (head.kind) {
    case HeadState::Kind::Unreadable:
      return Answer<std::string>::unknown();
    case HeadState::Kind::Detached:
      return Answer<std::string>::of(head.text);
    case HeadState::Kind::Symbolic:
      break;
  }
  auto id = resolve_ref(layout, head.text);
  return id ? Answer<std::string>::of(std::move(*id)) : Answer<std::string>::unknown();
}

// A detached HEAD is a known answer: there is no branch. A symbolic HEAD outside "refs/heads/" is
// unknown.
Answer<std::string> head_branch(const RepoLayout& layout) {
  const HeadState head = read_head(layout.git_dir);
  if (head.kind == HeadState::Kind::Unreadable) return Answer<std::string>::unknown();
  if (head.kind == HeadState::Kind::Detached) return Answer<std::string>::known_absent();
  constexpr std::string_view kHeads = "refs/heads/";
  if (!head.text.starts_with(kHeads)) return Answer<std::string>::unknown();
  // The branch must resolve to a commit id, so a new repository whose branch has no commit yet
  // gives unknown. The id itself is not used.
  if (!resolve_ref(layout, head.text)) return Answer<std::string>::unknown();
  return Answer<std::string>::of(head.text.substr(kHeads.size()));
}

// Lower-cases the section and the variable name but keeps what lies between the first and last
// dot, where case counts and further dots may occur: "Branch.Rel-1.X.Merge" becomes
// "branch.Rel-1.X.merge".
std::string normalize_config_key(std::string_view key) {
  const size_t first = key.find('.');
  if (first == std::string_view::npos) return text::to_lower(key);
  const size_t last = key.rfind('.');
  std::string out = text::to_lower(key.substr(0, first));
  if (last != first) {
    out += ".";
    out += key.substr(first + 1, last - first - 1);
  }
  out += ".";
  out += text::to_lower(key.substr(last + 1));
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line) {
  const size_t eq = line.find('=');
  // git reads a bare name without "=" as true; here it makes the whole file unusable instead.
  if (eq == std::string_view::npos) return std::nullopt;
  std::string name = text::to_lower(text::trim(line.substr(0, eq)));
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::nullopt;
  }
  std::string_view value = text::trim(line.substr(eq + 1));
  if (!value.empty() && value.front() == '"') {
    if (value.size() < 2 || value.back() != '"') return std::nullopt;
    const std::string_view inner = value.substr(1, value.size() - 2);
    if (inner.find('\\') != std::string_view::npos) return std::nullopt;
    return std::pair{std::move(name), std::string(inner)};
  }
  // Quotes or escapes inside an unquoted value are not interpreted, so they end the parse. The
  // test covers a trailing comment as well: `main # "x"` is refused, while `main ; x` gives
  // "main".
  if (value.find_first_of("\"\\") != std::string_view::npos) return std::nullopt;
  value = text::trim_end(value.substr(0, value.find_first_of("#;")));
  return std::pair{std::move(name), std::string(value)};
}

std::optional<std::vector<ConfigEntry>> parse_config_text(std::string_view content) {
  std::vector<ConfigEntry> entries;
  std::optional<std::string> section;
  std::optional<std::string> pending;  // a line ending in "\" continues on the next
  for (std::string_view raw : split_lines(content)) {
    // Declared in the loop body, outside the `if`, because `raw` and then `line` are views into it
    // for the rest of the iteration.
    std::string joined;
    if (pending) {
      joined = *pending + std::string(raw);
      pending.reset();
      raw = joined;
    }
    std::string_view line = text::trim(raw);
    // Comments are skipped before the backslash test, so a comment line ending in "\" does not
    // swallow the setting below it.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.back() == '\\') {
      pending = std::string(line.substr(0, line.size() - 1));
      continue;
    }
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      auto header = parse_section_header(text::trim(line.substr(1, close - 1)));
      if (!header || is_include_header(*header)) return std::nullopt;
      section = std::move(*header);
      // A setting may follow its header on the same line: `[core] bare = true` sets the section to
      // "core" and goes on with "bare = true".
      line = text::trim(line.substr(close + 1));
      if (line.empty()) continue;
    }
    if (!section) return std::nullopt;
    auto kv = parse_key_value(line);
    if (!kv) return std::nullopt;
    entries.push_back({*section + "." + kv->first, std::move(kv->second)});
  }
  // The file ended in the middle of a continued line, so its last setting is incomplete.
  if (pending) return std::nullopt;
  return entries;
}

std::optional<std::vector<ConfigEntry>> read_config_file(const fs::path& file) {
  const auto content = read_text(file);
  if (!content) return std::nullopt;
  return parse_config_text(*content);
}

Answer<std::string> config_value(const RepoLayout& layout, std::string_view key) {
  const auto entries = read_config_file(layout.common_dir / "config");
  if (!entries) return Answer<std::string>::unknown();
  const std::string wanted = normalize_config_key(key);
  // Searched from the end, because the last setting of a key wins over earlier ones. Both keys are
  // normalized, so the caller may write "extensions.objectFormat" in any case.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    if (normalize_config_key(it->key) != wanted) continue;
    if (text::trim(it->value).empty()) return Answer<std::string>::unknown();
    return Answer<std::string>::of(it->value);
  }
  return Answer<std::string>::known_absent();
}

Answer<bool> index_has_skipped_entries(const RepoLayout& layout) {
  // Indexes are far larger than the other files read here: one of a
  // million entries is about 100 MB.
  constexpr uint64_t kMaxIndexBytes = 256ull << 20;
  // Index entries hold raw object ids, so their size must be known before the entries can be
  // stepped through. Without a configured format it is the 20 bytes of SHA-1.
  size_t oid_size = 20;
  const auto format = config_value(layout, "extensions.objectFormat");
  if (format.is_unknown()) return Answer<bool>::unknown();
  if (format.has_value()) {
    const std::string name = text::ascii_lower(text::trim(format.value()));
    if (name != "sha1" && name != "sha256") return Answer<bool>::unknown();
    oid_size = name == "sha256" ? 32 : 20;
  }
  const fs::path file = layout.git_dir / "index";
  std::error_code ec;
  // No index means no entries, hence a certain false. `symlink_status` does not follow links, so a
  // dangling link is not taken for a missing index and goes on to the read.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return Answer<bool>::of(false);
  const auto bytes = read_regular_file(file, kMaxIndexBytes);
  if (!bytes) return Answer<bool>::unknown();
  const auto marked = index_has_skipped_entries(*bytes, oid_size);
  if (!marked) return Answer<bool>::unknown();
  return Answer<bool>::of(*marked);
}

// Builds git arguments that set the commands of each configured filter driver to empty. A driver
// "lfs" gives three pairs, the first being "-c" and "filter.lfs.clean=". No value means the
// drivers could not all be determined, which differs from an empty list, where none are
// configured.
std::optional<std::vector<std::string>> filter_driver_overrides(const RepoLayout& layout) {
  std::vector<fs::path> files = {layout.common_dir / "config"};
  // With per-worktree configuration on, a checkout adds its own file; one
  // that is present is read whether or not the switch is on.
  std::error_code ec;
  const fs::path per_worktree = layout.git_dir / "config.worktree";
  if (fs::symlink_status(per_worktree, ec).type() != fs::file_type::not_found) {
    files.push_back(per_worktree);
  }
  // A driver usually has several settings and may appear in both files; the set gives each name
  // once, in a stable order.
  std::set<std::string> names;
  for (const auto& file : files) {
    const auto entries = read_config_file(file);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      if (!entry.key.starts_with("filter.")) continue;
      const size_t last = entry.key.rfind('.');
      if (last < 7) continue;  // "filter.<key>": names no driver
      // In "filter.lfs.clean" the last dot is at 10, so the name is the 3 characters from 7.
      // Taking the last dot keeps names with dots whole: "filter.a.b.clean" gives "a.b".
      const std::string name = entry.key.substr(7, last - 7);
      // git splits "-c" at the first "="; a name it cannot carry cannot be
      // switched off, so the configuration is not usable with certainty.
      if (name.empty() || name.find_first_of("=\n\r") != std::string::npos) return std::nullopt;
      names.insert(name);
    }
  }
  std::vector<std::string> overrides;
  for (const auto& name : names) {
    for (const char* setting : {"clean", "smudge", "process"}) {
      overrides.emplace_back("-c");
      overrides.push_back("filter." + name + "." + setting + "=");
    }
  }
  return overrides;
}

// Tells whether commit parents may differ from what the commit objects say, through grafts or
// replacement references. It errs towards true: a failed check or an unreadable packed-refs counts
// as replaced. A "reftable" entry does too, since references stored that way are not in the files
// searched here.
bool ancestry_replaced(const fs::path& common_dir) {
  constexpr uint64_t kPackedRefsBytes = 64ull << 20;
  for (const char* entry : {"info/grafts", "refs/replace", "reftable"}) {
    std::error_code ec;
    const bool present = fs::exists(common_dir / entry, ec);
    if (present || ec) return true;
  }
  std::error_code ec;
  if (!fs::exists(common_dir / "packed-refs", ec)) return static_cast<bool>(ec);
  const auto packed = read_regular_file(common_dir / "packed-refs", kPackedRefsBytes);
  // The leading blank is the one between id and name in a packed-refs line, so the match begins at
  // the start of a reference name.
  return !packed || packed->find(" refs/replace/") != std::string::npos;
}

}  // namespace ostrel::git_facts
