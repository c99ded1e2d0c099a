/*
 * Defines the words for the expiry and attribution states of an acceptance, and converts between
 * those words, the enum values, JSON and user-supplied filters. Two constant tables hold each word
 * with its description, and a table position doubles as the numeric enum value, so writing,
 * parsing, filtering and schema building all draw on the same rows. JSON input must match a word
 * exactly, while filter input is trimmed and lower-cased first and may also use a group word that
 * stands for several statuses. Failures come back as message strings in the Expected result.
 */
#include "security/acceptance_vocabulary.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace ostrel::security {

namespace {

// One table row: the word used in JSON and filters, and the prose that goes into the schema. Both
// views point at string literals, so copying a row never leaves them dangling.
struct Described {
  std::string_view text;
  std::string_view description;
};

// Row order must follow the numeric values of ExpiryStatus, because to_text indexes this table by
// enum value and the parsers cast an index back. Swapping two rows would silently change what each
// status is called.
constexpr std::array<Described, 6> kStatuses = {{
    {"expired",
     "The last day this acceptance covered anything is in the past. The risk\nit silenced is open again."},
    {"expiring", "Still covering, but lapses inside the window."},
    {"malformed",
     "A date is recorded and it is not malformed, but it is not a date: a\nvalue the graph holds that no calendar can "
     "place. Wardline validates\nthe *shape* `YYYY-MM-DD` and leaves calendar validity alone, so\n`2027-13-45` can "
     "reach a row — and treating an unreadable date as \"not\nyet passed\" is the one reading that silently favours "
     "clean."},
    {"unrecorded",
     "This graph has no `expires` column, so no expiry claim can be made about\nany row in it. Distinct from "
     "[`Self::Perpetual`] for the same reason\n[`Attribution::Unrecorded`] is distinct "
     "from\n[`Attribution::Unattributed`]."},
    {"perpetual",
     "The graph records expiry, and this acceptance carries none: it was\nsigned with no end date and lapses never."},
    {"current", "Covering, and beyond the window."},
}};

constexpr std::string_view kStatusDescription =
    "Where this acceptance stands against the calendar.\n\nOrdered by what a reviewer has to do about it, which is "
    "also the sort order\nof the register: an expired acceptance is an open risk *now*, one expiring\nis a decision "
    "to make before it becomes one, and the three middle states are\ndata problems that stop the register from "
    "answering at all.";

// Bound to the numeric values of Attribution by position, in the same way as the status table.
constexpr std::array<Described, 3> kAttributions = {{
    {"signed", "A human's name is on the decision."},
    {"unattributed",
     "The graph records attribution, and this acceptance carries none:\nWardline parsed it and no `by` clause was "
     "written. A finding."},
    {"unrecorded",
     "This graph has no `accepted_by` column — it was written by ingest code\nthat discarded the field. Says nothing "
     "about whether a human signed."},
}};

constexpr std::string_view kAttributionDescription =
    "Whose name is on this acceptance.\n\nThree states, not two, because \"no name\" is ambiguous between a real\n"
    "governance gap and a graph that never stored the answer. See the module\ndocs.";

// Builds one "const" alternative per row, so the schema lists the words in table order and a new
// row appears in it without further edits.
template <size_t N>
Json schema_of(const std::array<Described, N>& values, std::string_view description) {
  Json one_of = Json::array();
  for (const auto& v : values) {
    one_of.push_back(Json{{"type", "string"}, {"const", v.text}, {"description", v.description}});
  }
  return Json{{"oneOf", std::move(one_of)}, {"description", description}};
}

// The index of the value named by a JSON string or a one-key object with a
// null value, or the refusal.
template <size_t N>
Expected<size_t, std::string> index_from_json(const Json& value, const std::array<Described, N>& values,
                                              std::string_view type) {
  // Both accepted forms reduce to one word: "signed" and {"signed": null} each give index 0 in the
  // attribution table. The size test comes before begin() is read, so an empty object falls
  // through to the type error.
  std::string word;
  if (value.is_string()) {
    word = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    word = value.begin().key();
  } else {
    return unexpected("invalid type: expected " + std::string(type) + " as a JSON string");
  }
  // The list of valid words grows as rows fail to match, so it is complete only when the loop runs
  // out, which is the only case that uses it.
  std::string valid;
  for (size_t i = 0; i < N; ++i) {
    if (values[i].text == word) return i;
    valid += (i ? ", " : "") + std::string(values[i].text);
  }
  return unexpected("unknown " + std::string(type) + " '" + word + "'; expected one of: " + valid);
}

// The trimmed, ASCII-lower-cased word, or none when absent or blank.
std::optional<std::string> filter_word(const std::optional<std::string>& word) {
  // None means "no filter given", so a blank string such as "  " counts as absent rather than as
  // an unknown word, and " Expired " becomes "expired".
  if (!word) return std::nullopt;
  const std::string_view trimmed = text::trim(*word);
  if (trimmed.empty()) return std::nullopt;
  return text::ascii_lower(trimmed);
}

// Expects a word already normalised by filter_word, since the comparison is exact. None means the
// word is unknown.
std::optional<std::vector<ExpiryStatus>> statuses_for(std::string_view word) {
  using S = ExpiryStatus;
  // A filter-only shorthand: it has no table row, so expiry_status_from_json refuses it and the
  // schema doesn't offer it.
  if (word == "actionable") return std::vector<S>{S::Expired, S::Expiring};
  for (size_t i = 0; i < kStatuses.size(); ++i) {
    if (kStatuses[i].text == word) return std::vector<S>{static_cast<S>(i)};
  }
  return std::nullopt;
}

std::optional<std::vector<Attribution>> attributions_for(std::string_view word) {
  for (size_t i = 0; i < kAttributions.size(); ++i) {
    if (kAttributions[i].text == word) return std::vector<Attribution>{static_cast<Attribution>(i)};
  }
  return std::nullopt;
}

}  // namespace

// The enum value is used as an unchecked index, so it must be one that has a row in the table.
std::string_view to_text(ExpiryStatus status) { return kStatuses[static_cast<size_t>(status)].text; }
std::string_view to_text(Attribution attribution) { return kAttributions[static_cast<size_t>(attribution)].text; }

Expected<ExpiryStatus, std::string> expiry_status_from_json(const Json& value) {
  auto index = index_from_json(value, kStatuses, "ExpiryStatus");
  if (!index) return unexpected(std::move(index).error());
  return static_cast<ExpiryStatus>(*index);
}

Expected<Attribution, std::string> attribution_from_json(const Json& value) {
  auto index = index_from_json(value, kAttributions, "Attribution");
  if (!index) return unexpected(std::move(index).error());
  return static_cast<Attribution>(*index);
}

// Built on the first call and kept for the life of the program; later calls return a reference to
// the same object.
const Json& expiry_status_schema() {
  static const Json schema = schema_of(kStatuses, kStatusDescription);
  return schema;
}

const Json& attribution_schema() {
  static const Json schema = schema_of(kAttributions, kAttributionDescription);
  return schema;
}

// Consumes the options it is called on and returns them with the filters applied. An absent or
// blank filter leaves the corresponding member as it was, and the status is checked first, so when
// both words are unknown only the status is reported.
Expected<RegisterOptions, std::string> RegisterOptions::with_filters(
    const std::optional<std::string>& status, const std::optional<std::string>& attribution) && {
  if (const auto word = filter_word(status)) {
    auto found = statuses_for(*word);
    if (!found) {
      // This list is written by hand, unlike the one in index_from_json, so a new status row or
      // group word has to be added here too.
      return unexpected("unknown status filter '" + *word +
                        "'. Valid: expired, expiring, current, perpetual, malformed, unrecorded, actionable (= "
                        "expired + expiring).");
    }
    statuses = std::move(*found);
  }
  if (const auto word = filter_word(attribution)) {
    auto found = attributions_for(*word);
    if (!found) {
      return unexpected("unknown attribution filter '" + *word + "'. Valid: signed, unattributed, unrecorded.");
    }
    attributions = std::move(*found);
  }
  return std::move(*this);
}

}  // namespace ostrel::security
