// The key tables of the report's records, shared by the strict reader and
// the ordered writer: each record's keys in declared order with their value
// kind, whether the key is required, whether the writer leaves it out when
// absent, and type-erased access to the member it fills.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "wardline/report.h"

namespace ostrel::wardline::detail {

// The C++ shape of a member, which fixes what JSON it takes:
enum class FieldKind {
  Text,         // std::string: a JSON string
  OptText,      // optional<string>: a string or null
  U64,          // uint64_t: digits only
  OptU64,       // optional<uint64_t>: digits only, or null
  OptBool,      // optional<bool>: true, false or null
  TextList,     // vector<string>: an array of strings
  OptTextList,  // optional<vector<string>>: an array of strings, or null
  Record,       // a nested record (object or array form)
  OptRecord,    // optional<record>: a record, or null
  RecordList,   // vector<record>: an array of records
};

struct RecordSchema;

struct FieldSpec {
  std::string_view key;
  std::string_view alias;  // a second spelling filling the same value, or empty
  FieldKind kind = FieldKind::Text;
  bool required = false;          // missing key refuses the record
  bool omit_when_absent = false;  // the writer leaves an absent value out
  void* (*slot)(void* record) = nullptr;
  const void* (*cslot)(const void* record) = nullptr;
  const RecordSchema& (*child)() = nullptr;  // Record, OptRecord, RecordList
};

// A record type's table and the operations on its optional and list holders.
struct RecordSchema {
  std::string_view name;
  std::span<const FieldSpec> fields;
  size_t min_array = 0;  // values the array form must hold at least
  void* (*open_optional)(void* holder) = nullptr;  // emplace into optional<R>
  void* (*open_element)(void* holder) = nullptr;   // emplace_back into vector<R>
  const void* (*optional_value)(const void* holder) = nullptr;  // R* or nullptr
  size_t (*list_size)(const void* holder) = nullptr;
  const void* (*list_at)(const void* holder, size_t i) = nullptr;
};

// The table of one record type; defined for every record of report.h.
template <class R>
const RecordSchema& schema_of();
template <>
const RecordSchema& schema_of<AnchorInfo>();
template <>
const RecordSchema& schema_of<SourceLocation>();
template <>
const RecordSchema& schema_of<WDCitation>();
template <>
const RecordSchema& schema_of<WDAsset>();
template <>
const RecordSchema& schema_of<WDThreat>();
template <>
const RecordSchema& schema_of<WDControl>();
template <>
const RecordSchema& schema_of<WDActor>();
template <>
const RecordSchema& schema_of<WDAudit>();
template <>
const RecordSchema& schema_of<WDShield>();
template <>
const RecordSchema& schema_of<WDDataHandling>();
template <>
const RecordSchema& schema_of<WDExposure>();
template <>
const RecordSchema& schema_of<WDConfirmed>();
template <>
const RecordSchema& schema_of<WDMitigation>();
template <>
const RecordSchema& schema_of<WDAcceptance>();
template <>
const RecordSchema& schema_of<WDFlow>();
template <>
const RecordSchema& schema_of<WDBoundary>();
template <>
const RecordSchema& schema_of<WDEntitlement>();
template <>
const RecordSchema& schema_of<ReportParseState>();
template <>
const RecordSchema& schema_of<ReportMetadata>();
template <>
const RecordSchema& schema_of<WardlineReport>();

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

template <class M>
constexpr FieldKind kind_of() {
  if constexpr (std::is_same_v<M, std::string>) return FieldKind::Text;
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return FieldKind::OptText;
  else if constexpr (std::is_same_v<M, uint64_t>) return FieldKind::U64;
  else if constexpr (std::is_same_v<M, std::optional<uint64_t>>) return FieldKind::OptU64;
  else if constexpr (std::is_same_v<M, std::optional<bool>>) return FieldKind::OptBool;
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return FieldKind::TextList;
  else if constexpr (std::is_same_v<M, std::optional<std::vector<std::string>>>) return FieldKind::OptTextList;
  else if constexpr (kIsOptional<M>) return FieldKind::OptRecord;
  else if constexpr (kIsVector<M>) return FieldKind::RecordList;
  else return FieldKind::Record;
}

template <class M>
constexpr const RecordSchema& (*child_of())() {
  constexpr FieldKind kind = kind_of<M>();
  if constexpr (kind == FieldKind::Record) return &schema_of<M>;
  else if constexpr (kind == FieldKind::OptRecord || kind == FieldKind::RecordList)
    return &schema_of<typename M::value_type>;
  else return nullptr;
}

// How a key's absence is taken.
enum class Missing { Required, Optional };
// Whether the writer writes an absent value as null or leaves the key out.
enum class Absent { Null, Omit };

// The table row of member M of record R under `key`.
template <class R, auto M>
constexpr FieldSpec field(std::string_view key, Missing missing = Missing::Optional,
                          Absent absent = Absent::Null, std::string_view alias = {}) {
  using Member = std::remove_reference_t<decltype(std::declval<R&>().*M)>;
  FieldSpec spec;
  spec.key = key;
  spec.alias = alias;
  spec.kind = kind_of<Member>();
  spec.required = missing == Missing::Required;
  spec.omit_when_absent = absent == Absent::Omit;
  spec.slot = [](void* r) -> void* { return &(static_cast<R*>(r)->*M); };
  spec.cslot = [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*M); };
  spec.child = child_of<Member>();
  return spec;
}

// A record's schema over its fields; `min_array` defaults to all of them.
template <class R, size_t N>
RecordSchema make_schema(std::string_view name, const FieldSpec (&fields)[N], size_t min_array = N) {
  RecordSchema s;
  s.name = name;
  s.fields = std::span<const FieldSpec>(fields, N);
  s.min_array = min_array;
  s.open_optional = [](void* h) -> void* { return &static_cast<std::optional<R>*>(h)->emplace(); };
  s.open_element = [](void* h) -> void* { return &static_cast<std::vector<R>*>(h)->emplace_back(); };
  s.optional_value = [](const void* h) -> const void* {
    const auto& o = *static_cast<const std::optional<R>*>(h);
    return o ? &*o : nullptr;
  };
  s.list_size = [](const void* h) { return static_cast<const std::vector<R>*>(h)->size(); };
  s.list_at = [](const void* h, size_t i) -> const void* { return &(*static_cast<const std::vector<R>*>(h))[i]; };
  return s;
}

// Appends the compact JSON form of `record`, described by `schema`.
void write_record(std::string& out, const RecordSchema& schema, const void* record);

template <class R>
std::string record_json(const R& record) {
  std::string out;
  write_record(out, schema_of<R>(), &record);
  return out;
}

// Reads a whole text as one record of `schema` into `record` (value-initialised).
Expected<void, ReportReadError> read_into(std::string_view text, const RecordSchema& schema, void* record);

}  // namespace ostrel::wardline::detail
