// The records of an annotation report: where an annotation stands
// (SourceLocation with its producer's AnchorInfo), the evidence of an
// entitlement (WDCitation), and the fourteen kinds of entry that the report's
// lists hold. Every record is a plain value that owns its texts; it reads
// itself from JSON through the report reader (report.h) and writes its own
// compact JSON form, keys in declared order, which annotation rows store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::wardline {

// The producer's claim about which piece of code an annotation belongs to.
struct AnchorInfo {
  std::optional<std::string> scope;  // "file", "symbol" or a producer's own word
  std::optional<std::string> symbol;
  std::optional<uint64_t> start_line;
  std::optional<uint64_t> end_line;
  std::optional<std::string> reason;  // how the producer chose the anchor
  std::optional<std::string> hash;    // also read from the key "content_hash"

  // Compact JSON form: scope and reason only when present, hash always
  // under "hash".
  std::string to_json() const;
};

// Where an annotation stands; lines are 1-based.
struct SourceLocation {
  std::string file;
  uint64_t line = 0;
  std::optional<uint64_t> end_line;
  std::optional<std::string> parent_symbol;
  std::optional<std::string> origin_file;
  std::optional<uint64_t> origin_line;
  std::optional<AnchorInfo> anchor;

  // Compact JSON form: origin_file, origin_line and anchor only when present.
  std::string to_json() const;
};

// A pointer to the evidence behind an entitlement.
struct WDCitation {
  std::string file;
  std::optional<uint64_t> line;
  std::optional<std::string> raw;

  std::string to_json() const;
};

// ---- Declarations and markers ----------------------------------------------

struct WDAsset {
  std::vector<std::string> path;  // segments of the dotted name
  std::optional<std::string> id;
  std::optional<std::string> description;
  SourceLocation location;

  // The id when present (even empty), else the path joined with ".".
  std::string key() const;
  std::string to_json() const;
};

struct WDThreat {
  std::string name;
  std::string canonical_name;
  std::optional<std::string> id;
  std::optional<std::string> severity;
  std::vector<std::string> external_refs;
  std::optional<std::string> description;
  SourceLocation location;

  // The id when present (even empty), else canonical_name.
  const std::string& key() const { return id ? *id : canonical_name; }
  std::string to_json() const;
};

// Controls and actors share one shape; the tag keeps them distinct types.
template <class Tag>
struct BasicNamedDeclaration {
  std::string name;
  std::string canonical_name;
  std::optional<std::string> id;
  std::optional<std::string> description;
  SourceLocation location;

  // The id when present (even empty), else canonical_name.
  const std::string& key() const { return id ? *id : canonical_name; }
  std::string to_json() const;
};
using WDControl = BasicNamedDeclaration<struct ControlTag>;
using WDActor = BasicNamedDeclaration<struct ActorTag>;

// A place flagged for audit.
struct WDAudit {
  std::string asset;
  std::optional<std::string> description;
  SourceLocation location;

  std::string to_json() const;
};

// A shielded region: location.line to location.end_line (or the line alone).
struct WDShield {
  std::optional<std::string> reason;
  SourceLocation location;

  std::string to_json() const;
};

// The verb of the annotation row that a data-handling entry becomes (both
// "@handles" and "@data" spell one in source). Every reader of handled data
// classifications looks rows up by this verb.
inline constexpr std::string_view kDataHandlingVerb = "data";

// A place that handles an asset's data of some classification.
struct WDDataHandling {
  std::string classification;
  std::string asset;
  std::optional<std::string> description;
  SourceLocation location;

  std::string to_json() const;
};

// ---- Risk relations ----------------------------------------------------------

// Exposures and confirmed exposures share one shape and one JSON form; the
// tag keeps them distinct types.
template <class Tag>
struct BasicExposure {
  std::string asset;
  std::string threat;
  std::optional<std::string> severity;
  std::vector<std::string> external_refs;
  std::optional<std::string> description;
  SourceLocation location;

  std::string to_json() const;
};
using WDExposure = BasicExposure<struct ExposureTag>;
using WDConfirmed = BasicExposure<struct ConfirmedTag>;

struct WDMitigation {
  std::string asset;
  std::string threat;
  std::optional<std::string> control;
  std::optional<std::string> description;
  SourceLocation location;

  std::string to_json() const;
};

struct WDAcceptance {
  std::string asset;
  std::string threat;
  std::optional<std::string> accepted_by;
  std::optional<std::string> expires;  // stored as written, never checked
  std::optional<std::string> description;
  SourceLocation location;

  std::string to_json() const;
};

struct WDFlow {
  std::string source;
  std::string target;
  std::optional<std::string> mechanism;
  std::optional<std::string> description;
  SourceLocation location;

  std::string to_json() const;
};

// ---- Boundaries and entitlements -------------------------------------------

struct WDBoundary {
  std::string asset_a;
  std::string asset_b;
  std::optional<std::string> id;
  std::optional<std::string> description;
  SourceLocation location;

  // The id when present (even empty), else "asset_a:asset_b" unescaped.
  std::string key() const;
  std::string to_json() const;
};

struct WDEntitlement {
  std::string actor;
  std::string capability;
  std::optional<std::string> canonical_capability;
  std::optional<std::string> asset;
  std::optional<std::string> threat;
  std::optional<std::string> description;
  std::optional<WDCitation> citation;
  std::optional<bool> inert;
  std::optional<bool> imprecise;
  SourceLocation location;

  // `inert` when given, else true exactly when there is no citation.
  bool effective_inert() const { return inert.value_or(!citation.has_value()); }
  // `imprecise` when given, else true exactly when there is no threat.
  bool effective_imprecise() const { return imprecise.value_or(!threat.has_value()); }
  // The JSON form carries the held values (null when absent), never the
  // effective flags.
  std::string to_json() const;
};

}  // namespace ostrel::wardline
