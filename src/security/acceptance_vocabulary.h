// The two verdicts on a risk acceptance (where it stands against the
// calendar, whose name is on it), their JSON texts, JSON readers and JSON
// Schemas, and the options of an acceptance register with the filter words
// a caller may narrow it with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/calendar.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::security {

// Declaration order is the register's sort order.
enum class ExpiryStatus { Expired, Expiring, Malformed, Unrecorded, Perpetual, Current };
enum class Attribution { Signed, Unattributed, Unrecorded };

// The JSON texts ("expired" ..., "signed" ...).
std::string_view to_text(ExpiryStatus status);
std::string_view to_text(Attribution attribution);
inline Json to_json(ExpiryStatus status) { return std::string(to_text(status)); }
inline Json to_json(Attribution attribution) { return std::string(to_text(attribution)); }

// Reads a value from its JSON string (exact text) or the one-key object of
// that text with a null value; anything else is refused with a message.
Expected<ExpiryStatus, std::string> expiry_status_from_json(const Json& value);
Expected<Attribution, std::string> attribution_from_json(const Json& value);

// The named schema definitions "ExpiryStatus" and "Attribution": "oneOf"
// one string constant per value with its description, and the type's own
// "description". The composed query's input schema refers to these.
const Json& expiry_status_schema();
const Json& attribution_schema();

// The options of one register load.
struct RegisterOptions {
  std::vector<ExpiryStatus> statuses;      // empty: keep every status
  std::vector<Attribution> attributions;   // empty: keep every attribution
  calendar::Date as_of;                    // the day expiry is judged against
  uint32_t expiring_within_days = 30;      // the window of `expiring`

  // The options with their lists replaced by the filter words (trimmed,
  // ASCII case ignored; blank or absent leaves a list as it was), or the
  // refusal naming the word and every valid one. The status word is
  // judged first; on its refusal the attribution word is not examined.
  Expected<RegisterOptions, std::string> with_filters(const std::optional<std::string>& status,
                                                      const std::optional<std::string>& attribution) &&;
};

}  // namespace ostrel::security
