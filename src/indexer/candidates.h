// Matching operations of call resolution: the order symbols enter the scope
// index, a symbol's owner, the receiver check of "::"-qualified calls, and
// the declined-site records of calls the pass gives up on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indexer/declined_sites.h"
#include "indexer/resolution.h"

namespace ostrel::indexer {

// One level-3 node as read to fill the scope index.
struct SymbolRecord {
  std::string file_path;
  std::string name;
  std::string node_type;  // as stored: "class", "method" ...
  std::optional<std::string> qualified_name;
  std::string visibility;  // empty when the column is NULL
};

// Registration order: file path, name, node type, qualified name (absent
// first), visibility. Stable, so equal records keep their read order.
void sort_symbol_records(std::vector<SymbolRecord>& records);

// The owner part of the qualified name stored under the key: "a.b.c" gives
// "a.b"; absent without an entry, without a '.', or with only a leading '.'.
std::optional<std::string> owner_of(std::string_view key, const OwnerTable& owners);

// The receiver type of a call written as a "::"-qualified path.
struct QualifiedReceiver {
  std::string type_name;
  bool two_segments = false;  // the path was exactly Type::member
};

// The module name of a file for the receiver check: its stem, or for
// "mod.<ext>" the name of its directory; absent when not valid UTF-8.
std::optional<std::string> module_name_of(std::string_view file_path);

// Whether the candidate fits the call's receiver type; always true without
// a receiver.
bool receiver_matches(const std::optional<QualifiedReceiver>& receiver, std::string_view member,
                      const SymbolIndex& qualified_index, const OwnerTable& owners, const SymbolIndex& names,
                      std::string_view candidate_id, std::string_view candidate_file, bool allow_free_fn);

// A reason and detail that an earlier step (the Ruby lookup) holds for a call.
using PendingOutcome = std::pair<DeclineReason, std::string>;

// The declined-site record of a work item; a stored reference has line and
// column 0 and its name without the "unresolved:" prefix. `written`, when
// given, is a call's metadata as metadata_json already wrote it (nullopt
// when it could not), so it is not written again.
DeclinedSite declined_site(const Work& work, DeclineReason reason, std::optional<std::string> detail,
                           const std::optional<std::string>& caller_language,
                           const std::optional<std::string>* written = nullptr);

// Records a declined call (stored references are never recorded); a pending
// outcome replaces the reason and detail given.
void decline_call(std::vector<DeclinedSite>& sites, const Work& work, const std::optional<PendingOutcome>& pending,
                  DeclineReason reason, std::optional<std::string> detail,
                  const std::optional<std::string>& caller_language,
                  const std::optional<std::string>* written = nullptr);

}  // namespace ostrel::indexer
