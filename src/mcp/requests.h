// The request records of the server's tools, one per tool (callers and
// callees share one), and the field tables from which both a call's
// arguments are read and the tool's published input schema is generated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "util/json.h"

namespace ostrel::mcp {

// The composed query as `ostrel_query` receives it.
// PLACEHOLDER until the composed query language lands: the query's JSON
// object, with only its top-level keys checked (see args.cpp). That work
// replaces this alias with its typed record, its reader and its schema.
using ComposedQuery = Json;
// JSON form of the empty query: the default of `ComposedQueryRequest::query`.
Json empty_composed_query();

struct SearchRequest {
  std::string query;
  std::string kind;  // empty: any kind
  std::optional<uint64_t> max_results;
};

struct SymbolRequest {
  std::string symbol;
  std::optional<uint64_t> depth;
};

struct ImpactRequest {
  std::string symbol;
};

struct StructureRequest {
  std::string scope;
  std::optional<std::string> path;
  std::optional<uint64_t> depth;
};

struct SecurityReviewRequest {
  std::optional<std::string> file;
  bool only_unmitigated = false;
};

struct ThreatModelRequest {
  bool only_unmitigated = false;
};

struct ReachableExposuresRequest {
  std::string symbol;
  std::optional<uint64_t> max_depth;
};

struct AcceptanceRegisterRequest {
  std::optional<std::string> as_of;
  std::optional<uint32_t> expiring_within_days;
  std::optional<std::string> status;
  std::optional<std::string> attribution;
};

struct UntestedExposuresRequest {
  std::optional<uint64_t> max_depth;
  std::optional<std::string> verdict;
  bool include_test_files = false;
};

struct DeadCodeRequest {
  std::optional<uint64_t> limit;
  std::optional<float> min_confidence;
  std::optional<std::string> verdict;
};

struct DependencyRequest {
  std::string symbol;
  std::optional<std::string> direction;
  std::optional<uint64_t> max_depth;
  bool transitive = true;
};

struct CallChainRequest {
  std::string from;
  std::string to;
  std::optional<uint64_t> max_depth;
};

struct ImplementationsRequest {
  std::string trait_symbol;
};

struct ComposedQueryRequest {
  ComposedQuery query = empty_composed_query();
  bool explain_only = false;
};

struct HotspotsRequest {
  std::optional<uint32_t> window_days;
  std::optional<double> half_life_days;
  std::optional<uint64_t> bulk_commit_file_threshold;
  bool include_bots = false;
  std::optional<std::string> rank_by;
  std::optional<std::string> verdict;
  std::optional<uint64_t> limit;
};

struct OwnershipRequest {
  std::string file;
  std::optional<uint32_t> active_within_days;
  std::optional<double> half_life_days;
  bool include_bots = false;
};

struct CoChangeRequest {
  std::optional<uint64_t> min_support;
  std::optional<uint64_t> max_pairs;
};

struct CommitMixRequest {};

struct CodeMapRequest {
  bool include_history = true;
  std::optional<uint64_t> max_nodes;
  std::optional<uint64_t> max_children_per_parent;
};

// Every request record, in the order of the tools that use them.
using AllRequests =
    std::tuple<SearchRequest, SymbolRequest, ImpactRequest, StructureRequest, SecurityReviewRequest,
               ThreatModelRequest, ReachableExposuresRequest, AcceptanceRegisterRequest, UntestedExposuresRequest,
               DeadCodeRequest, DependencyRequest, CallChainRequest, ImplementationsRequest, ComposedQueryRequest,
               HotspotsRequest, OwnershipRequest, CoChangeRequest, CommitMixRequest, CodeMapRequest>;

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

struct FieldInfo {
  std::string_view key;
  FieldKind kind;
  std::string_view description;
};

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
                 ComposedQuery R::*>;

template <class R>
struct RecordSpec {
  RecordInfo info;
  std::vector<FieldMember<R>> members;  // parallel to info.fields
};

// The table of each record (defined in requests.cpp).
template <class R>
const RecordSpec<R>& record_spec();
template <>
const RecordSpec<SearchRequest>& record_spec<SearchRequest>();
template <>
const RecordSpec<SymbolRequest>& record_spec<SymbolRequest>();
template <>
const RecordSpec<ImpactRequest>& record_spec<ImpactRequest>();
template <>
const RecordSpec<StructureRequest>& record_spec<StructureRequest>();
template <>
const RecordSpec<SecurityReviewRequest>& record_spec<SecurityReviewRequest>();
template <>
const RecordSpec<ThreatModelRequest>& record_spec<ThreatModelRequest>();
template <>
const RecordSpec<ReachableExposuresRequest>& record_spec<ReachableExposuresRequest>();
template <>
const RecordSpec<AcceptanceRegisterRequest>& record_spec<AcceptanceRegisterRequest>();
template <>
const RecordSpec<UntestedExposuresRequest>& record_spec<UntestedExposuresRequest>();
template <>
const RecordSpec<DeadCodeRequest>& record_spec<DeadCodeRequest>();
template <>
const RecordSpec<DependencyRequest>& record_spec<DependencyRequest>();
template <>
const RecordSpec<CallChainRequest>& record_spec<CallChainRequest>();
template <>
const RecordSpec<ImplementationsRequest>& record_spec<ImplementationsRequest>();
template <>
const RecordSpec<ComposedQueryRequest>& record_spec<ComposedQueryRequest>();
template <>
const RecordSpec<HotspotsRequest>& record_spec<HotspotsRequest>();
template <>
const RecordSpec<OwnershipRequest>& record_spec<OwnershipRequest>();
template <>
const RecordSpec<CoChangeRequest>& record_spec<CoChangeRequest>();
template <>
const RecordSpec<CommitMixRequest>& record_spec<CommitMixRequest>();
template <>
const RecordSpec<CodeMapRequest>& record_spec<CodeMapRequest>();

}  // namespace ostrel::mcp
