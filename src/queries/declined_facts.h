// The declined call sites a callers or callees answer owns up to: the sites
// the builder saw and drew no `calls` edge for, either because their callee
// text names the asked symbol (callers) or because the walked functions
// made them (callees). Counted by reason, with the first few sites listed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::queries {

// At most this many sites are listed; the rest are counted.
inline constexpr size_t kDeclinedSiteCap = 10;

// One declined call site.
struct DeclinedSiteRow {
  std::string caller;  // the calling node's id
  std::string file;    // the caller's file; "" when it has none
  int64_t line = 0;
  int64_t column = 0;
  std::string text;    // the callee as written
  std::string reason;
  std::optional<std::string> best_candidate;  // when the builder recorded one
  std::optional<double> score;                // its score, when recorded
};

// The best candidate and its score from a declined site's detail ("best
// candidate <id> at <score>"); none for any other detail.
std::optional<std::pair<std::string, double>> best_candidate_of(std::string_view detail);

struct DeclinedFacts {
  std::string matched;      // which sites these are, in words
  std::string consequence;  // what the drawn rows therefore leave out, in words
  // The asked node's id when the sites name it: those whose best candidate
  // it is are listed first, then the rest by score (highest first, none
  // last). Without it sites are listed in file order.
  std::optional<std::string> asked;
  uint64_t total = 0;
  std::map<std::string, uint64_t> by_reason;
  std::vector<DeclinedSiteRow> sites;  // the first kDeclinedSiteCap in the order above, then by (file, line, column, text)

  // Keeps the site's count and, when it sorts among the first, the site.
  void add(DeclinedSiteRow site);
};

// The sites whose callee text has `name`, or the piece of it after its
// last "::", as its last name segment (exactly, case-sensitively), listed
// for the node `asked` (its id) as DeclinedFacts::asked says. A failed read
// is an error.
sqlite::Result<DeclinedFacts> declined_naming(sqlite::Connection& conn, std::string_view name,
                                              std::string_view asked);

// The sites made from any of `callers` (node ids). A failed read is an error.
sqlite::Result<DeclinedFacts> declined_from(sqlite::Connection& conn, const std::vector<std::string>& callers);

// {"by_reason", "matched", "note", "sites", "sites_cap", "sites_omitted",
// "sites_order" (the listing order in words), "total"}; each site {"best_candidate" and "score" when recorded,
// "caller", "column", "file", "line", "reason", "text"}.
Json to_json(const DeclinedFacts& facts);

}  // namespace ostrel::queries
