// Fuzz target of the history log parser: any bytes are read as `git log -z`
// output. The parser never fails; what it returns must hold what it
// promises: well-formed UTF-8 everywhere, statuses of one known letter and
// digits, an old path only on a rename or copy, and no change before the
// first commit's header (every change belongs to a commit).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "history/log_parser.h"
#include "util/text.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool valid(const std::string& s) { return ostrel::text::is_valid_utf8(s); }

void check_change(const ostrel::history::FileChange& change) {
  require(!change.status.empty());
  require(std::string_view("ABCDMRTUX").find(change.status.front()) != std::string_view::npos);
  require(change.status.find_first_not_of("0123456789", 1) == std::string::npos);
  require(valid(change.path));
  const bool two = change.status.front() == 'R' || change.status.front() == 'C';
  require(!change.previous || (two && valid(*change.previous)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto commits = ostrel::history::parse_log(text);
  // Each commit starts at a header byte, so there are never more commits
  // than header bytes.
  size_t headers = 0;
  for (const char c : text) headers += c == ostrel::history::kLogHeader ? 1 : 0;
  require(commits.size() <= headers);
  for (const auto& commit : commits) {
    require(valid(commit.sha) && valid(commit.author_name) && valid(commit.author_email) && valid(commit.subject));
    for (const auto& change : commit.changes) check_change(change);
  }
  return 0;
}
