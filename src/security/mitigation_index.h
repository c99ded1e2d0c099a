// Whether a declared exposure is covered by a declared control. A `mitigates`
// annotation on a symbol covers exposures of the same threat on that symbol
// only; one that sits on no symbol covers exposures of the same threat
// anywhere in its file, on the file itself or on its symbols.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "security/error.h"
#include "store/sqlite.h"

namespace ostrel::security {

// The canonical form of a threat (or asset) reference: leading White_Space
// and '#' characters removed, in any mix, then trailing White_Space. Letter
// case and inner white space stay. Idempotent, so a text already
// canonicalised and the text as declared meet the same key ("# sqli",
// "##sqli" and " sqli " are all "sqli"); the result may be empty.
std::string canonical_threat(std::string_view text);

class MitigationIndex {
 public:
  // Reads every `mitigates` annotation once. A graph without the
  // annotations table gives an empty index; a statement or step that fails
  // otherwise is an error. A row that cannot be read, whose annotation JSON
  // does not parse, or whose "threat" is not a string is passed over.
  static Result<MitigationIndex> load(sqlite::Connection& conn);
  // The index kept with `conn`, or loaded now (and kept when `conn` is
  // read-only: see sqlite::Connection::derived).
  static Result<std::shared_ptr<const MitigationIndex>> kept(sqlite::Connection& conn);

  // Whether the exposure on `node_id` (absent: not on a node) in `file`,
  // declared against `threat` as written, is covered. `threat` is
  // canonicalised here, so callers pass the declared text.
  bool covers(const std::optional<std::string>& node_id, std::string_view file, std::string_view threat) const;

  // Distinct (anchor, threat) pairs held: symbol-anchored and file-anchored.
  size_t node_pairs() const;
  size_t file_pairs() const;
  // Rows passed over because their columns could not be read.
  uint64_t skipped_rows() const { return skipped_rows_; }

 private:
  using Threats = std::set<std::string, std::less<>>;
  static bool holds(const std::map<std::string, Threats, std::less<>>& pairs, std::string_view key,
                    std::string_view threat);

  std::map<std::string, Threats, std::less<>> by_node_;  // symbol id -> canonical threats
  std::map<std::string, Threats, std::less<>> by_file_;  // file path -> canonical threats
  uint64_t skipped_rows_ = 0;
};

}  // namespace ostrel::security
