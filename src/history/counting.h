// What every history answer counts and says it left out: the counted-commit
// rule, author keys, month buckets, the scoring explanation and the facts of
// one mining pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/mining.h"
#include "util/json.h"

namespace ostrel::history {

// Not bulk and, unless bots are included, no bot rule.
bool is_counted(const CommitRecord& commit, const HistoryOptions& options);

// "email:<trimmed, ASCII-lower-cased email>", or "name:<same of the name>"
// when the email is blank.
std::string author_key(std::string_view name, std::string_view email);

// 11 for the current UTC month of `now`, down to 0 eleven months back; none
// otherwise.
std::optional<unsigned> churn_bucket(int64_t now, int64_t time);

// How the recency weight is computed and what the score leaves out.
struct Scoring {
  double half_life_days = 90.0;
  std::vector<std::string> excludes;

  static Scoring of(const HistoryOptions& options);
};

// {"clock", "excludes", "formula", "half_life_days"}.
Json to_json(const Scoring& scoring);

// What one pass read and left out, as the "history" object of an answer.
Json history_facts(const Mined& mined, const HistoryOptions& options);

}  // namespace ostrel::history
