#include "repo/ignore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "repo/git_cmd.h"
#include "util/files.h"

namespace ostrel {

namespace {

// --- Wildcard matching ------------------------------------------------------
//
// Hand-written rather than translated to a regular expression: git's rules
// carry details a translation would have to reproduce one by one (a "**"
// counts only between slashes, "**/" may match nothing, an unterminated
// class never matches, a class whose [: :] name is unknown aborts the whole
// match), and the early-abort results below keep the matcher polynomial
// without a backtracking limit.

enum WildResult {
  kMatch,
  kNoMatch,
  // No later position of any enclosing star can match either.
  kAbortAll,
  // Only an enclosing "**" can still help.
  kAbortToStarStar,
};

// Patterns come from repository files: each star opens one level of
// recursion, so a pathological line cannot exhaust the stack.
constexpr int kMaxWildDepth = 256;

using uchar = unsigned char;

bool is_glob_special(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool is_ascii_alpha(uchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_upper(uchar c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(uchar c) { return c >= 'a' && c <= 'z'; }
uchar folded(uchar c, bool fold) { return fold && is_ascii_upper(c) ? static_cast<uchar>(c + ('a' - 'A')) : c; }
bool is_ascii_digit(uchar c) { return c >= '0' && c <= '9'; }
bool is_ascii_punct(uchar c) {
  return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
         (c >= 0x7b && c <= 0x7e);
}

// The [:name:] classes, ASCII only (as git's own character table has them).
// nullopt for an unknown name.
std::optional<bool> in_named_class(std::string_view name, uchar c) {
  if (name == "alnum") return is_ascii_alpha(c) || is_ascii_digit(c);
  if (name == "alpha") return is_ascii_alpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return is_ascii_digit(c);
  if (name == "graph") return c >= 0x21 && c <= 0x7e;
  if (name == "lower") return c >= 'a' && c <= 'z';
  if (name == "print") return c >= 0x20 && c <= 0x7e;
  if (name == "punct") return is_ascii_punct(c);
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return c >= 'A' && c <= 'Z';
  if (name == "xdigit") return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  return std::nullopt;
}

struct Wild {
  const uchar* pattern_start;
  bool pathname;
  // Letters compared in either case; `t_ch` arrives lower-cased.
  bool fold = false;

  // Matches one bracket class at *pp against t_ch; advances *pp to its "]".
  WildResult bracket(const uchar*& p, uchar t_ch) const {
    uchar p_ch = *++p;
    if (p_ch == '^') p_ch = '!';
    const bool negated = p_ch == '!';
    if (negated) p_ch = *++p;
    uchar prev_ch = 0;
    bool matched = false;
    do {
      if (!p_ch) return kAbortAll;
      if (p_ch == '\\') {
        p_ch = *++p;
        if (!p_ch) return kAbortAll;
        if (t_ch == p_ch) matched = true;
      } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
        p_ch = *++p;
        if (p_ch == '\\') {
          p_ch = *++p;
          if (!p_ch) return kAbortAll;
        }
        if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
        // A folded letter also falls in a range of capitals (`[A-Z]`).
        const uchar upper = static_cast<uchar>(t_ch - ('a' - 'A'));
        if (fold && is_ascii_lower(t_ch) && upper <= p_ch && upper >= prev_ch) matched = true;
        p_ch = 0;  // a range cannot start another range
      } else if (p_ch == '[' && p[1] == ':') {
        const uchar* s = p += 2;
        while ((p_ch = *p) && p_ch != ']') ++p;
        if (!p_ch) return kAbortAll;
        const std::ptrdiff_t len = p - s - 1;
        if (len < 0 || p[-1] != ':') {
          // No ":]": the "[" is an ordinary member.
          p = s - 2;
          p_ch = '[';
          if (t_ch == p_ch) matched = true;
          continue;
        }
        const auto in = in_named_class(
            std::string_view(reinterpret_cast<const char*>(s), static_cast<size_t>(len)), t_ch);
        if (!in) return kAbortAll;
        const bool folded_upper = fold && is_ascii_lower(t_ch) && std::string_view(reinterpret_cast<const char*>(s),
                                                                                    static_cast<size_t>(len)) == "upper";
        if (*in || folded_upper) matched = true;
        p_ch = 0;
      } else if (t_ch == p_ch) {
        matched = true;
      }
    } while (prev_ch = p_ch, (p_ch = *++p) != ']');
    if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
    return kMatch;
  }

  WildResult run(const uchar* p, const uchar* text, int depth) const {
    if (depth > kMaxWildDepth) return kAbortAll;
    for (uchar p_ch; (p_ch = *p) != '\0'; ++text, ++p) {
      uchar t_ch = *text;
      if (t_ch == '\0' && p_ch != '*') return kAbortAll;
      t_ch = folded(t_ch, fold);
      p_ch = folded(p_ch, fold);
      switch (p_ch) {
        case '\\':
          p_ch = *++p;
          if (t_ch != p_ch) return kNoMatch;
          continue;
        case '?':
          if (pathname && t_ch == '/') return kNoMatch;
          continue;
        case '[': {
          const WildResult r = bracket(p, t_ch);
          if (r != kMatch) return r;
          continue;
        }
        case '*':
          break;
        default:
          if (t_ch != p_ch) return kNoMatch;
          continue;
      }

      // A run of stars.
      bool match_slash;
      if (*++p == '*') {
        const uchar* prev_p = p - 2;
        while (*++p == '*') {
        }
        if ((prev_p < pattern_start || *prev_p == '/') &&
            (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
          // "**/" may also stand for no directory at all.
          if (p[0] == '/' && run(p + 1, text, depth + 1) == kMatch) return kMatch;
          match_slash = true;
        } else {
          match_slash = false;  // "**" not between slashes is a plain "*"
        }
      } else {
        match_slash = !pathname;
      }
      if (*p == '\0') {
        if (!match_slash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
        return kMatch;
      }
      if (!match_slash && *p == '/') {
        // A single star before "/" spans exactly the rest of this component.
        const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
        if (!slash) return kNoMatch;
        text = reinterpret_cast<const uchar*>(slash);
        continue;  // the loop step consumes the "/" of both
      }
      for (;;) {
        if (t_ch == '\0') break;
        if (!is_glob_special(*p)) {
          // Skip ahead to the next occurrence of the literal that follows.
          p_ch = folded(*p, fold);
          while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
            t_ch = folded(t_ch, fold);
            if (t_ch == p_ch) break;
            ++text;
          }
          if (t_ch != p_ch) return kNoMatch;
        }
        const WildResult r = run(p, text, depth + 1);
        if (r != kNoMatch) {
          if (!match_slash || r != kAbortToStarStar) return r;
        } else if (!match_slash && t_ch == '/') {
          return kAbortToStarStar;
        }
        t_ch = *++text;
      }
      return kAbortAll;
    }
    return *text ? kNoMatch : kMatch;
  }
};

// --- Pattern lines ----------------------------------------------------------

// Length of the literal run before the first wildcard or backslash.
size_t simple_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !is_glob_special(static_cast<uchar>(s[i]))) ++i;
  return i;
}

// Drops trailing spaces that are not escaped with a backslash; a line ending
// in a lone backslash keeps its spaces.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::optional<size_t> last_space;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (!last_space) last_space = i;
    } else if (c == '\\') {
      if (++i == line.size()) return line;
      last_space.reset();
    } else {
      last_space.reset();
    }
  }
  return last_space ? line.substr(0, *last_space) : line;
}

IgnorePattern parse_pattern(std::string_view line) {
  IgnorePattern p;
  if (!line.empty() && line.front() == '!') {
    p.negated = true;
    line.remove_prefix(1);
  }
  const size_t prefix = simple_length(line);
  if (!line.empty() && line.back() == '/') {
    line.remove_suffix(1);
    p.dir_only = true;
  }
  p.basename_only = line.find('/') == std::string_view::npos;
  p.literal_prefix = std::min(prefix, line.size());
  p.pattern = std::string(line);
  return p;
}

// Equal texts; with `fold`, ignoring ASCII case.
bool same_text(std::string_view a, std::string_view b, bool fold) {
  if (!fold) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return folded(static_cast<uchar>(x), true) == folded(static_cast<uchar>(y), true);
         });
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> read_config(const std::filesystem::path& path) {
  return read_regular_file(path, kProjectFileCap);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname, bool fold_case) {
  const std::string p(pattern);
  const std::string t(text);
  const Wild w{reinterpret_cast<const uchar*>(p.c_str()), pathname, fold_case};
  return w.run(w.pattern_start, reinterpret_cast<const uchar*>(t.c_str()), 0) == kMatch;
}

IgnoreList IgnoreList::parse(std::string_view text, std::string base, bool fold_case) {
  IgnoreList list;
  list.base_ = std::move(base);
  list.fold_case_ = fold_case;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.back() == '\r') line.remove_suffix(1);
    // A NUL ends the line's pattern, as it ends a C string.
    line = line.substr(0, line.find('\0'));
    list.patterns_.push_back(parse_pattern(trim_trailing_spaces(line)));
  }
  return list;
}

bool IgnoreList::matches(const IgnorePattern& p, std::string_view path, std::string_view rel,
                         bool is_dir) const {
  if (p.dir_only && !is_dir) return false;
  if (p.basename_only) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (p.literal_prefix == p.pattern.size()) return same_text(name, p.pattern, fold_case_);
    return wildmatch(p.pattern, name, false, fold_case_);
  }
  std::string_view pattern = p.pattern;
  size_t prefix = p.literal_prefix;
  if (!pattern.empty() && pattern.front() == '/') {
    pattern.remove_prefix(1);
    --prefix;
  }
  // The literal head is compared directly; the wildcard part starts fresh,
  // so a "**" right after the head counts as a leading one (as in git).
  if (prefix > rel.size() || !same_text(pattern.substr(0, prefix), rel.substr(0, prefix), fold_case_)) return false;
  pattern.remove_prefix(prefix);
  rel.remove_prefix(prefix);
  if (prefix > 0 && pattern.empty() && rel.empty()) return true;
  return wildmatch(pattern, rel, true, fold_case_);
}

IgnoreMatch IgnoreList::match(std::string_view path, bool is_dir) const {
  std::string_view rel = path;
  if (!base_.empty()) {
    if (path.size() <= base_.size() || !same_text(path.substr(0, base_.size()), base_, fold_case_) ||
        path[base_.size()] != '/') {
      return IgnoreMatch::None;
    }
    rel = path.substr(base_.size() + 1);
  }
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (matches(*it, path, rel, is_dir)) return it->negated ? IgnoreMatch::Include : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

// --- The global excludes file ----------------------------------------------

namespace {

bool is_config_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Reads a value from `i` to the end of its logical line: quotes, escapes,
// comments and backslash-newline continuations as git's config files have
// them; trailing white space outside quotes is dropped.
std::string read_config_value(std::string_view s, size_t& i) {
  std::string out;
  size_t keep = 0;  // length of `out` that trailing-space trimming must keep
  bool quoted = false;
  while (i < s.size() && is_config_space(s[i])) ++i;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' && !quoted) break;
    if (!quoted && (c == '#' || c == ';')) {
      while (i < s.size() && s[i] != '\n') ++i;
      break;
    }
    if (c == '"') {
      quoted = !quoted;
      keep = out.size();
      continue;
    }
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[++i];
      if (e == '\n') continue;
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e);
      keep = out.size();
      continue;
    }
    out.push_back(c);
    if (quoted || !is_config_space(c)) keep = out.size();
  }
  out.resize(keep);
  return out;
}

}  // namespace

namespace {

// The value of core.<name> (`name` lower-cased) in one configuration text,
// the last assignment winning; a bare key gives `bare`, when given, else is
// passed over.
std::optional<std::string> core_setting(std::string_view s, std::string_view name,
                                        std::optional<std::string_view> bare) {
  std::optional<std::string> value;
  bool in_core = false;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (is_config_space(s[i]) || s[i] == '\n')) ++i;
    if (i >= s.size()) break;
    if (s[i] == '#' || s[i] == ';') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (s[i] == '[') {
      const size_t close = s.find(']', i);
      if (close == std::string_view::npos) break;
      const std::string_view header = s.substr(i + 1, close - i - 1);
      // A subsection ([core "x"] or [core.x]) is another section.
      in_core = header.size() == 4 && std::equal(header.begin(), header.end(), "core",
                                                  [](char a, char b) { return (a | 0x20) == b; });
      i = close + 1;
      continue;
    }
    size_t end = i;
    while (end < s.size() && (std::isalnum(static_cast<uchar>(s[end])) || s[end] == '-')) ++end;
    std::string key(s.substr(i, end - i));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<uchar>(c)));
    i = end;
    while (i < s.size() && is_config_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      std::string v = read_config_value(s, i);
      if (in_core && key == name) value = std::move(v);
    } else {
      // A bare key (boolean true) or a malformed line: skip to its end.
      if (in_core && key == name && bare && (i >= s.size() || s[i] == '\n' || s[i] == '#' || s[i] == ';')) {
        value = std::string(*bare);
      }
      while (i < s.size() && s[i] != '\n') ++i;
      if (key.empty() && i < s.size()) ++i;
    }
  }
  return value;
}

}  // namespace

std::optional<std::string> excludes_file_setting(std::string_view s) {
  return core_setting(s, "excludesfile", std::nullopt);
}

namespace {

namespace fs = std::filesystem;

// Where the user's git configuration lives: $XDG_CONFIG_HOME/git, else
// ~/.config/git; none without either variable.
std::optional<fs::path> git_config_dir(const std::optional<std::string>& home) {
  if (const auto xdg = env_value("XDG_CONFIG_HOME")) return fs::path(*xdg) / "git";
  if (home) return fs::path(*home) / ".config" / "git";
  return std::nullopt;
}

// The system's and the user's configuration files, in the order git reads
// them (a later setting wins).
std::vector<fs::path> user_config_files(const std::optional<std::string>& home) {
  std::vector<fs::path> configs = {"/etc/gitconfig"};
  if (const auto dir = git_config_dir(home)) configs.push_back(*dir / "config");
  if (home) configs.push_back(fs::path(*home) / ".gitconfig");
  return configs;
}

// A core.excludesFile value as a path: "~" and "~/" taken from HOME (none
// without one), a relative path from `base` (git opens it from the top of
// the work tree; an empty base leaves it relative). None for an empty
// value, which names no file.
std::optional<fs::path> setting_path(const std::string& value, const std::optional<std::string>& home,
                                     const fs::path& base) {
  if (value.empty()) return std::nullopt;
  if (value == "~") return home ? std::optional<fs::path>(*home) : std::nullopt;
  if (value.starts_with("~/")) {
    if (!home) return std::nullopt;
    return fs::path(*home) / value.substr(2);
  }
  const fs::path path(value);
  return path.is_absolute() || base.empty() ? path : base / path;
}

// The XDG default, which git reads when no configuration sets the file.
std::optional<fs::path> default_excludes_file(const std::optional<std::string>& home) {
  if (const auto dir = git_config_dir(home)) return *dir / "ignore";
  return std::nullopt;
}

// The texts of the system's and the user's configuration files that could
// be read, in the order git reads them; `certain` false when one of them
// includes another file, which only git follows.
struct UserConfigs {
  std::vector<std::string> texts;
  bool certain = true;
};

UserConfigs user_configs(const std::optional<std::string>& home) {
  UserConfigs configs;
  for (const auto& config : user_config_files(home)) {
    auto text = read_config(config);
    if (!text) continue;
    if (includes_other_files(*text)) configs.certain = false;
    configs.texts.push_back(std::move(*text));
  }
  return configs;
}

// core.excludesFile of the system's and the user's files; `certain` as
// user_configs has it.
struct UserSetting {
  std::optional<std::string> value;
  bool certain = true;
};

UserSetting user_setting(const std::optional<std::string>& home) {
  const UserConfigs configs = user_configs(home);
  UserSetting setting{std::nullopt, configs.certain};
  for (const auto& text : configs.texts) {
    if (auto v = excludes_file_setting(text)) setting.value = std::move(v);
  }
  return setting;
}

// What git itself answers for the repository at `work_tree`: its value of
// core.excludesFile ("~" expanded), or the default when it has none; none
// also when git cannot be asked, with `asked` false.
std::optional<fs::path> excludes_file_from_git(const fs::path& work_tree, const std::optional<std::string>& home,
                                               bool& asked) {
  const ProcessResult got =
      GitCmd::in_dir(work_tree).args({"config", "--type=path", "--get", "core.excludesFile"}).raw();
  asked = got.started && (got.ok() || got.exit_code == 1);
  if (!asked) return std::nullopt;
  if (got.exit_code == 1) return default_excludes_file(home);  // set nowhere
  std::string value = got.out;
  if (value.ends_with('\n')) value.pop_back();
  return setting_path(value, home, work_tree);
}

// A git boolean: true, yes, on or a non-zero integer; false, no, off, 0 or
// empty (letters in any case); none for any other text.
std::optional<bool> git_boolean(std::string_view value) {
  std::string v(value);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<uchar>(c)));
  if (v == "true" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "no" || v == "off" || v.empty()) return false;
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return v.find_first_not_of('0') != std::string::npos;
  }
  return std::nullopt;
}

// core.ignoreCase of the system's and the user's files; `certain` false
// when one of them includes another file or holds a value read here as no
// boolean.
struct UserIgnoreCase {
  std::optional<bool> value;
  bool certain = true;
};

UserIgnoreCase user_ignore_case(const std::optional<std::string>& home) {
  const UserConfigs configs = user_configs(home);
  UserIgnoreCase setting{std::nullopt, configs.certain};
  for (const auto& text : configs.texts) {
    const auto v = core_setting(text, "ignorecase", "true");
    if (!v) continue;
    setting.value = git_boolean(*v);
    if (!setting.value) setting.certain = false;
  }
  return setting;
}

// Whether the repository's worktree has a configuration of its own, which
// git alone reads (so are includes): a setting is then asked of git.
bool has_worktree_config(const git_facts::RepoLayout& layout) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(layout.git_dir / "config.worktree", ec));
}

// git's own answer for the repository at `work_tree`; false when unset or
// when git cannot be asked.
bool ignore_case_from_git(const fs::path& work_tree) {
  const ProcessResult got = GitCmd::in_dir(work_tree).args({"config", "--type=bool", "--get", "core.ignoreCase"}).raw();
  return got.ok() && got.out.starts_with("true");
}

}  // namespace

bool ignores_case(const git_facts::RepoLayout& layout) {
  bool uncertain = has_worktree_config(layout);
  if (!uncertain) {
    const auto local = git_facts::config_value(layout, "core.ignorecase");
    if (local.has_value()) {
      if (const auto b = git_boolean(local.value())) return *b;
    }
    uncertain = !local.is_known_absent();
  }
  if (!uncertain) {
    const UserIgnoreCase user = user_ignore_case(env_value("HOME"));
    if (user.certain) return user.value.value_or(false);
  }
  return ignore_case_from_git(layout.work_tree);
}

bool includes_other_files(std::string_view config_text) {
  for (std::string_view rest = config_text; !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && is_config_space(line.front())) line.remove_prefix(1);
    if (!line.starts_with('[')) continue;
    line.remove_prefix(1);
    while (!line.empty() && is_config_space(line.front())) line.remove_prefix(1);
    std::string name(line.substr(0, line.find_first_of(" \t\".]")));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<uchar>(c)));
    if (name == "include" || name == "includeif") return true;
  }
  return false;
}

std::optional<std::filesystem::path> global_excludes_file() {
  const auto home = env_value("HOME");
  const UserSetting setting = user_setting(home);
  if (setting.value) return setting_path(*setting.value, home, fs::path());
  return default_excludes_file(home);
}

std::optional<std::filesystem::path> excludes_file(const git_facts::RepoLayout& layout) {
  const auto home = env_value("HOME");
  bool uncertain = has_worktree_config(layout);
  if (!uncertain) {
    const auto local = git_facts::config_value(layout, "core.excludesFile");
    if (local.has_value()) return setting_path(local.value(), home, layout.work_tree);
    uncertain = local.is_unknown();
  }
  const UserSetting user = uncertain ? UserSetting{} : user_setting(home);
  if (uncertain || !user.certain) {
    bool asked = false;
    auto from_git = excludes_file_from_git(layout.work_tree, home, asked);
    if (asked) return from_git;
  }
  if (user.value) return setting_path(*user.value, home, layout.work_tree);
  return default_excludes_file(home);
}

}  // namespace ostrel
