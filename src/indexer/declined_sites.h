// Call sites that get no edge, kept with their reason in declined_call_sites
// so readers can say how much of the call graph is missing and why.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::indexer {

enum class DeclineReason : uint8_t {
  NoCandidate, BelowThreshold, MethodBlocklist, LanguageBuiltin, BuiltinShadow, LanguageMismatch,
  RubyAmbiguous, RubyDefinedWithoutNode, RubyShadowed, RubyOpaqueReceiver, BaseNotFound
};

// "no_candidate", "below_threshold", ... as stored in the reason column.
std::string_view as_str(DeclineReason reason);
std::optional<DeclineReason> decline_reason_from_text(std::string_view text);
// no_candidate, below_threshold and language_mismatch are retried by later passes.
bool is_retryable(DeclineReason reason);

// One declined call site; keyed by (from_id, target_text, line, column).
struct DeclinedSite {
  std::string from_id;
  // The callee as extraction recorded it (or a stored reference's name).
  std::string target_text;
  int64_t line = 0;
  int64_t column = 0;
  DeclineReason reason = DeclineReason::NoCandidate;
  std::optional<std::string> detail;
  // Language family of the caller's file ("js", "jvm", ...).
  std::optional<std::string> caller_language;
  // Metadata the edge would have carried.
  std::optional<std::string> metadata_json;
};

// A declined site whose texts are held elsewhere (views valid while it is used).
struct DeclinedSiteView {
  std::string_view from_id;
  std::string_view target_text;
  int64_t line = 0;
  int64_t column = 0;
  DeclineReason reason = DeclineReason::NoCandidate;
  std::optional<std::string_view> detail;
  std::optional<std::string_view> caller_language;
  std::optional<std::string_view> metadata_json;
};

// Writes the sites in order (INSERT OR REPLACE, many rows per statement);
// the count of rows changed. The first failing statement ends the writes:
// the rows of the statements before it stay.
Expected<uint64_t, sqlite::Error> save_declined_sites(sqlite::Connection& conn,
                                                      const std::vector<DeclinedSite>& sites);

// As save_declined_sites, for sites held as views.
Expected<uint64_t, sqlite::Error> save_declined_site_views(sqlite::Connection& conn,
                                                           std::span<const DeclinedSiteView> sites);

// The retryable sites, ordered by from_id, line, column; empty without the table.
Expected<std::vector<DeclinedSite>, sqlite::Error> load_declined_sites(sqlite::Connection& conn);

}  // namespace ostrel::indexer
