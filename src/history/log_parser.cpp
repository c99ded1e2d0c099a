/*
 * Turns NUL-separated git log text into a list of commits, each with its file changes. parse_log
 * cuts the text at each NUL and feeds the tokens in order to one LogParser, whose state decides
 * how the next token is read. A header token opens a commit, a status token waits for its path or
 * paths, and the finished change joins the newest commit.
 */
#include "history/log_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "util/text.h"

namespace ostrel::history {

namespace {

// A signed decimal with an optional sign; 0 for anything else or an overflow.
int64_t parse_time(std::string_view field) {
  std::string_view t = text::trim(field);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude);
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  if (!negative) return magnitude <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(magnitude) : 0;
  // Only a negative number may reach 2^63: "-9223372036854775808" gives INT64_MIN, which is
  // returned directly because its positive form does not fit int64_t.
  if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return 0;
  return magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

// A header token without its leading U+0001: five fields split at U+001F,
// the subject keeping any further separators.
RawCommit parse_header(std::string_view rest) {
  std::array<std::string_view, 5> fields{};
  for (size_t i = 0; i < 4; ++i) {
    const size_t sep = rest.find(kLogField);
    fields[i] = rest.substr(0, sep);
    // A header with too few separators leaves the remaining fields empty, so "abc" alone gives a
    // commit with that sha, time 0 and no subject.
    if (sep == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(sep + 1);
    if (i == 3) fields[4] = rest;
  }
  RawCommit commit;
  commit.sha = std::string(fields[0]);
  commit.time = parse_time(fields[1]);
  commit.author_name = std::string(fields[2]);
  commit.author_email = std::string(fields[3]);
  commit.subject = std::string(fields[4]);
  return commit;
}

bool is_status(std::string_view token) {
  if (token.empty() || std::string_view("ABCDMRTUX").find(token.front()) == std::string_view::npos) return false;
  return std::all_of(token.begin() + 1, token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The state between tokens: the commit being filled and the change waiting
// for its path(s).
class LogParser {
 public:
  void token(std::string_view raw) {
    // Must come before the other tests: a file named "M" would otherwise start a new change.
    if (pending_) return path(raw);
    const size_t breaks = raw.find_first_not_of("\r\n");
    if (breaks == std::string_view::npos) return;
    const std::string_view token = raw.substr(breaks);
    if (token.front() == kLogHeader) {
      commits_.push_back(parse_header(text::repair_utf8(token.substr(1))));
    } else if (!commits_.empty() && is_status(token)) {
      pending_ = std::string(token);
      previous_.reset();
    }
  }

  std::vector<RawCommit> finish() && { return std::move(commits_); }

 private:
  // A file name: taken as it stands, line breaks and all.
  void path(std::string_view raw) {
    std::string name = text::repair_utf8(raw);
    const bool two = pending_->front() == 'R' || pending_->front() == 'C';
    // For "R100", "old.c", "new.c", the first name is held here and the second completes the
    // change.
    if (two && !previous_) {
      previous_ = std::move(name);
      return;
    }
    commits_.back().changes.push_back({std::move(*pending_), std::move(name), std::move(previous_)});
    // A moved-from optional still holds a value, so without this reset the next token would be
    // taken as a path.
    pending_.reset();
    previous_.reset();
  }

  std::vector<RawCommit> commits_;
  std::optional<std::string> pending_;
  std::optional<std::string> previous_;
};

}  // namespace

std::vector<RawCommit> parse_log(std::string_view output) {
  LogParser parser;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\0', start);
    // The last token may lack its NUL.
    if (end == std::string_view::npos) end = output.size();
    parser.token(output.substr(start, end - start));
    start = end + 1;
  }
  return std::move(parser).finish();
}

}  // namespace ostrel::history
