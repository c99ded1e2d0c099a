/*
 * Reduces the different spellings of a git remote to one text by splitting each into an authority
 * and a path, taking the host from the authority and joining host and path in lower case. Text
 * with a scheme is cut at its separators; other text must match the scp pattern. A step that finds
 * nothing usable ends the work with no value. Only the compiled pattern is kept between calls.
 */
#include "repo/remote_key.h"

#include <pcre2.h>

#include <memory>

#include "util/text.h"

namespace ostrel::remote_key {

namespace {

// user@host:path, the form scp and ssh accept without a scheme.
constexpr const char* kScpPattern =
    "^(?P<authority>[^/:]+(?::[^/]*)?@)?(?P<host>[^/:]+):(?P<path>.+)$";

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Compiled on the first call and then shared, which is sound because PCRE2 does not change
// compiled code while matching; the match data is made per call. Null if compilation failed.
const pcre2_code* scp_pattern() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes matching fail on invalid UTF-8, which is why normalize_remote repairs the
    // text first.
    return std::unique_ptr<pcre2_code, CodeDeleter>(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kScpPattern), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr));
  }();
  return code.get();
}

std::string_view group(std::string_view subject, const PCRE2_SIZE* ovector, int n) {
  const PCRE2_SIZE start = ovector[2 * n];
  // An optional group that took no part has no offsets, and using them would make substr throw.
  if (start == PCRE2_UNSET) return {};
  return subject.substr(start, ovector[2 * n + 1] - start);
}

struct Split {
  std::string authority;
  std::string path;
};

std::optional<Split> split_scp(std::string_view url) {
  const pcre2_code* code = scp_pattern();
  if (code == nullptr) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDeleter> match(
      pcre2_match_data_create_from_pattern(code, nullptr));
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(url.data()), url.size(), 0, 0,
                             match.get(), nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
  // Group 1 keeps its "@", so git@HostA:Team/Repo.git gives "git@HostA" and "Team/Repo.git".
  return Split{std::string(group(url, ov, 1)) + std::string(group(url, ov, 2)),
               std::string(group(url, ov, 3))};
}

std::optional<Split> split_url(std::string_view url) {
  if (!has_scheme(url)) return split_scp(url);
  const std::string_view rest = url.substr(url.find("://") + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return Split{std::string(rest), {}};
  return Split{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
}

// The host of an authority: user information and port dropped.
std::string_view host_of(std::string_view authority) {
  // The last "@" counts, so one inside a password does not end up in the host.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 address has colons of its own: "[::1]:22" must give "[::1]", not "[".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool has_scheme(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  if (!is_ascii_alpha(text[0])) return false;
  for (char c : text.substr(1, sep - 1)) {
    const bool ok = is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> normalize_remote(std::string_view url) {
  const std::string valid = text::repair_utf8(url);
  const std::string_view trimmed = text::trim(valid);
  if (trimmed.empty()) return std::nullopt;
  const auto split = split_url(trimmed);
  if (!split) return std::nullopt;
  const std::string_view host = host_of(split->authority);
  if (host.empty()) return std::nullopt;

  std::string out = text::to_lower(std::string(host) + "/" + split->path);
  // An absolute scp path doubles the slash: HostA:/Team/Repo becomes "hosta//team/repo" here, then
  // "hosta/team/repo".
  for (size_t pos; (pos = out.find("//")) != std::string::npos;) out.erase(pos, 1);
  const size_t first = out.find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  // Outer slashes go first, since "repo.git/" would otherwise hide its ending.
  out = out.substr(first, out.find_last_not_of('/') - first + 1);
  // Dropping the ending can bare another slash, as in "hosta/team/.git", so slashes are trimmed
  // once more afterwards.
  if (out.size() >= 4 && out.ends_with(".git")) out.resize(out.size() - 4);
  while (!out.empty() && out.back() == '/') out.pop_back();
  // Without a slash only a host is left, which names no repository.
  if (out.empty() || out.find('/') == std::string::npos) return std::nullopt;
  return out;
}

}  // namespace ostrel::remote_key
