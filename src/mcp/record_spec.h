// The field tables of the tools' request records, from which both a call's
// arguments are read and the tool's published input schema is generated.
// Each tool file declares its record and specialises `record_spec` for it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graph_query/query.h"
#include "util/json.h"

namespace ostrel::mcp {

// How a field is read, what its absence means, and how it is published.
enum class FieldKind : uint8_t {
  RequiredText,     // string; missing key refused
  Text,             // string; empty text when absent
  OptionalText,     // string or null
  FlagFalse,        // boolean; false when absent
  FlagTrue,         // boolean; true when absent
  OptionalCount,    // unsigned 64-bit integer or null
  OptionalCount32,  // unsigned 32-bit integer or null
  OptionalFloat,    // any number, as single precision, or null
  OptionalDouble,   // any number, as double precision, or null
  Query,            // the composed query's own reader
};

// Only a required text has no declared default.
inline bool is_required(FieldKind kind) { return kind == FieldKind::RequiredText; }

// A text argument of any kind (required, empty when absent, optional).
inline bool is_text(FieldKind kind) {
  return kind == FieldKind::RequiredText || kind == FieldKind::Text || kind == FieldKind::OptionalText;
}

// The limits of the arguments. Each is stated in the published description
// of the field it binds ("Limit: ...") and a value beyond it is refused
// with "<key> is <found>; the limit is <limit>." Text is bounded whatever
// the field: SQLite refuses a LIKE pattern of 50,000 bytes as too complex,
// and no symbol address, path or option word comes near this many.
inline constexpr size_t kMaxTextCharacters = 4096;

// What a field's schema states beyond its JSON kind and its size limit.
enum class FieldRule : uint8_t {
  None,
  // A number the tool clamps into 0.0..1.0: the schema states the range,
  // and the reading never refuses a value outside it.
  UnitInterval,
};

struct FieldInfo {
  std::string_view key;
  FieldKind kind;
  std::string_view description;
  FieldRule rule = FieldRule::None;
};

// A field's limit as its description states it and its refusal names it
// ("4096 characters"); empty when the field has none. Only texts have one:
// numbers out of a tool's range are the tool's to clamp.
inline std::string limit_text(const FieldInfo& field) {
  if (!is_text(field.kind)) return {};
  return std::to_string(kMaxTextCharacters) + " characters";
}

struct RecordInfo {
  std::string_view name;         // the type name; the schema's title
  std::string_view description;  // empty: the record has none
  bool refuses_unknown = false;  // unknown argument keys are refused
  std::vector<FieldInfo> fields; // declaration order
};

// Where a field lives in its record. The alternative must agree with the
// field's kind (checked by the tests for every record).
template <class R>
using FieldMember =
    std::variant<std::string R::*, std::optional<std::string> R::*, bool R::*, std::optional<uint64_t> R::*,
                 std::optional<uint32_t> R::*, std::optional<float> R::*, std::optional<double> R::*,
                 graph_query::GraphQuery R::*>;

template <class R>
struct RecordSpec {
  RecordInfo info;
  std::vector<FieldMember<R>> members;  // parallel to info.fields
};

// The table of each record; specialised in the file of the tool that owns it.
template <class R>
const RecordSpec<R>& record_spec();

// One row of a field table as a tool file writes it.
template <class R>
struct FieldRow {
  std::string_view key;
  FieldKind kind;
  FieldMember<R> member;
  std::string_view description;
  FieldRule rule = FieldRule::None;
};

// The spec of a record from its rows, in declaration order.
template <class R>
RecordSpec<R> make_spec(std::string_view name, std::string_view description, bool refuses_unknown,
                        std::initializer_list<FieldRow<R>> rows) {
  RecordSpec<R> spec;
  spec.info.name = name;
  spec.info.description = description;
  spec.info.refuses_unknown = refuses_unknown;
  for (const auto& row : rows) {
    spec.info.fields.push_back({row.key, row.kind, row.description, row.rule});
    spec.members.push_back(row.member);
  }
  return spec;
}

}  // namespace ostrel::mcp
