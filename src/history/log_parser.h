// The output of `git log -z` in the format the history mining asks for
// (one header token per commit, then its name-status tokens) and the
// parser that turns it into commits. Kept apart from the mining so that
// the parser, which reads whatever git (or a repository's history) prints,
// can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::history {

// The first byte of a commit's header token, and the separator of its
// fields: hash, committer time, author name, author email, subject.
inline constexpr char kLogHeader = '\x01';
inline constexpr char kLogField = '\x1f';

struct FileChange {
  std::string status;                 // "M", "R100", "C075" ...
  std::string path;                   // the new path of a rename or copy
  std::optional<std::string> previous;  // the old path of a rename or copy
};

// One commit as git printed it.
struct RawCommit {
  std::string sha;
  int64_t time = 0;  // committer date, seconds since the epoch
  std::string author_name;
  std::string author_email;
  std::string subject;
  std::vector<FileChange> changes;
};

// Parses `git log -z` output in the format above. Never fails: what cannot
// be read is skipped. A token where a file name is due is always a file
// name, whatever it looks like. Every text of the result is well-formed
// UTF-8 (ill-formed bytes replaced), and every change's status is a letter
// of "ABCDMRTUX" followed by digits only.
std::vector<RawCommit> parse_log(std::string_view output);

}  // namespace ostrel::history
