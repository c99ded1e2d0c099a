/*
 * Builds, for each record type of a report, the fixed key table that both JSON directions work
 * from. A schema_of specialisation holds a static array of field rows and a static schema made
 * from it by make_schema, and returns a reference to the latter. The schema keeps only a span over
 * the rows, so the array must be static too. Nested records are linked by the address of their own
 * schema_of, which is not called while a table is built. Row order is significant: the writer
 * emits keys in that order, and the array form's minimum length is a count of rows.
 */
#include "wardline/report_schema.h"

namespace ostrel::wardline::detail {

namespace {
// field() already defaults to an optional key written as null when absent. kOptional is therefore
// spelled out only where a later positional argument, the absence rule or the alias, has to be
// reached.
constexpr Missing kRequired = Missing::Required;
constexpr Missing kOptional = Missing::Optional;
constexpr Absent kOmit = Absent::Omit;
}  // namespace

// An absent scope or reason leaves its key out of the output, while an absent hash is written as
// null. The hash row also accepts "content_hash" on input, but the writer uses only the key, so a
// value read under the alias goes out again as "hash".
template <>
const RecordSchema& schema_of<AnchorInfo>() {
  using R = AnchorInfo;
  static const FieldSpec kFields[] = {
      field<R, &R::scope>("scope", kOptional, kOmit),
      field<R, &R::symbol>("symbol"),
      field<R, &R::start_line>("start_line"),
      field<R, &R::end_line>("end_line"),
      field<R, &R::reason>("reason", kOptional, kOmit),
      field<R, &R::hash>("hash", kOptional, Absent::Null, "content_hash"),
  };
  // The minimum of 4 is the number of rows from scope to end_line. An array form may thus stop
  // before reason and hash; inserting a row among the first four means raising this number.
  static const RecordSchema kSchema = make_schema<R>("AnchorInfo", kFields, 4);
  return kSchema;
}

// Only file and line must be present. A missing end_line or parent_symbol is still visible in the
// output as null, whereas the origin keys and the anchor vanish when they hold nothing.
template <>
const RecordSchema& schema_of<SourceLocation>() {
  using R = SourceLocation;
  static const FieldSpec kFields[] = {
      field<R, &R::file>("file", kRequired),
      field<R, &R::line>("line", kRequired),
      field<R, &R::end_line>("end_line"),
      field<R, &R::parent_symbol>("parent_symbol"),
      field<R, &R::origin_file>("origin_file", kOptional, kOmit),
      field<R, &R::origin_line>("origin_line", kOptional, kOmit),
      field<R, &R::anchor>("anchor", kOptional, kOmit),
  };
  // Four covers file, line, end_line and parent_symbol, which leaves the three omittable rows at
  // the end beyond the minimum. New trailing rows can be added without changing what shorter
  // arrays satisfy.
  static const RecordSchema kSchema = make_schema<R>("SourceLocation", kFields, 4);
  return kSchema;
}

template <>
const RecordSchema& schema_of<WDCitation>() {
  using R = WDCitation;
  static const FieldSpec kFields[] = {
      field<R, &R::file>("file", kRequired),
      field<R, &R::line>("line"),
      field<R, &R::raw>("raw"),
  };
  // With no explicit minimum, make_schema uses the row count, here 3. The array form then has to
  // hold a value for line and raw as well, although their keys may be missing from an object.
  static const RecordSchema kSchema = make_schema<R>("WDCitation", kFields);
  return kSchema;
}

template <>
const RecordSchema& schema_of<WDAsset>() {
  using R = WDAsset;
  static const FieldSpec kFields[] = {
      field<R, &R::path>("path", kRequired),
      field<R, &R::id>("id"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDAsset", kFields);
  return kSchema;
}

// Has the rows of named_declaration_schema plus severity and external_refs between id and
// description. Since position matters, it keeps its own table instead of appending the two to the
// shared one.
template <>
const RecordSchema& schema_of<WDThreat>() {
  using R = WDThreat;
  static const FieldSpec kFields[] = {
      field<R, &R::name>("name", kRequired),
      field<R, &R::canonical_name>("canonical_name", kRequired),
      field<R, &R::id>("id"),
      field<R, &R::severity>("severity"),
      field<R, &R::external_refs>("external_refs"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDThreat", kFields);
  return kSchema;
}

namespace {

// Shared table for records with the same five members. Each R gets its own pair of statics,
// because the slot functions cast to R and cannot be reused for another type. An R lacking one of
// these members fails to compile.
template <class R>
const RecordSchema& named_declaration_schema(std::string_view name) {
  static const FieldSpec kFields[] = {
      field<R, &R::name>("name", kRequired),
      field<R, &R::canonical_name>("canonical_name", kRequired),
      field<R, &R::id>("id"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  // The static is initialised on the first call for each R, so later values of name are ignored.
  // The schema stores the view without copying, so name must outlive it; the callers pass string
  // literals.
  static const RecordSchema kSchema = make_schema<R>(name, kFields);
  return kSchema;
}

// Shared by two record types that relate an asset to a threat with a rating. A key added here
// changes the JSON of both WDExposure and WDConfirmed.
template <class R>
const RecordSchema& exposure_schema(std::string_view name) {
  static const FieldSpec kFields[] = {
      field<R, &R::asset>("asset", kRequired),
      field<R, &R::threat>("threat", kRequired),
      field<R, &R::severity>("severity"),
      field<R, &R::external_refs>("external_refs"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>(name, kFields);
  return kSchema;
}

}  // namespace

template <>
const RecordSchema& schema_of<WDControl>() {
  return named_declaration_schema<WDControl>("WDControl");
}

template <>
const RecordSchema& schema_of<WDActor>() {
  return named_declaration_schema<WDActor>("WDActor");
}

// The asset is required but the description is not, so an object with just asset and location has
// every key it needs.
template <>
const RecordSchema& schema_of<WDAudit>() {
  using R = WDAudit;
  static const FieldSpec kFields[] = {
      field<R, &R::asset>("asset", kRequired),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDAudit", kFields);
  return kSchema;
}

template <>
const RecordSchema& schema_of<WDShield>() {
  using R = WDShield;
  static const FieldSpec kFields[] = {
      field<R, &R::reason>("reason"),
      field<R, &R::location>("location", kRequired),
  };
  // The default minimum is 2 here, so an array form carries a value for reason even though an
  // object may leave that key out.
  static const RecordSchema kSchema = make_schema<R>("WDShield", kFields);
  return kSchema;
}

template <>
const RecordSchema& schema_of<WDDataHandling>() {
  using R = WDDataHandling;
  static const FieldSpec kFields[] = {
      field<R, &R::classification>("classification", kRequired),
      field<R, &R::asset>("asset", kRequired),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDDataHandling", kFields);
  return kSchema;
}

template <>
const RecordSchema& schema_of<WDExposure>() {
  return exposure_schema<WDExposure>("WDExposure");
}

template <>
const RecordSchema& schema_of<WDConfirmed>() {
  return exposure_schema<WDConfirmed>("WDConfirmed");
}

// The control key may be missing; the asset and threat are then still enough to identify the
// entry, and an absent control is written as null.
template <>
const RecordSchema& schema_of<WDMitigation>() {
  using R = WDMitigation;
  static const FieldSpec kFields[] = {
      field<R, &R::asset>("asset", kRequired),
      field<R, &R::threat>("threat", kRequired),
      field<R, &R::control>("control"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDMitigation", kFields);
  return kSchema;
}

// Neither accepted_by nor expires is required, so an acceptance without an owner or an end date is
// still a complete record.
template <>
const RecordSchema& schema_of<WDAcceptance>() {
  using R = WDAcceptance;
  static const FieldSpec kFields[] = {
      field<R, &R::asset>("asset", kRequired),
      field<R, &R::threat>("threat", kRequired),
      field<R, &R::accepted_by>("accepted_by"),
      field<R, &R::expires>("expires"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDAcceptance", kFields);
  return kSchema;
}

template <>
const RecordSchema& schema_of<WDFlow>() {
  using R = WDFlow;
  static const FieldSpec kFields[] = {
      field<R, &R::source>("source", kRequired),
      field<R, &R::target>("target", kRequired),
      field<R, &R::mechanism>("mechanism"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDFlow", kFields);
  return kSchema;
}

template <>
const RecordSchema& schema_of<WDBoundary>() {
  using R = WDBoundary;
  static const FieldSpec kFields[] = {
      field<R, &R::asset_a>("asset_a", kRequired),
      field<R, &R::asset_b>("asset_b", kRequired),
      field<R, &R::id>("id"),
      field<R, &R::description>("description"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDBoundary", kFields);
  return kSchema;
}

// Only actor, capability and location are required. The inert and imprecise rows read and write
// the stored members as they are, without any derived value.
template <>
const RecordSchema& schema_of<WDEntitlement>() {
  using R = WDEntitlement;
  static const FieldSpec kFields[] = {
      field<R, &R::actor>("actor", kRequired),
      field<R, &R::capability>("capability", kRequired),
      field<R, &R::canonical_capability>("canonical_capability"),
      field<R, &R::asset>("asset"),
      field<R, &R::threat>("threat"),
      field<R, &R::description>("description"),
      field<R, &R::citation>("citation"),
      field<R, &R::inert>("inert"),
      field<R, &R::imprecise>("imprecise"),
      field<R, &R::location>("location", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("WDEntitlement", kFields);
  return kSchema;
}

// The three keys are required only once such an object is given: ReportMetadata takes its parse
// key as optional, so the whole group is either absent or complete.
template <>
const RecordSchema& schema_of<ReportParseState>() {
  using R = ReportParseState;
  static const FieldSpec kFields[] = {
      field<R, &R::errors>("errors", kRequired),
      field<R, &R::warnings>("warnings", kRequired),
      field<R, &R::unparsed_annotations>("unparsed_annotations", kRequired),
  };
  static const RecordSchema kSchema = make_schema<R>("ReportParseState", kFields);
  return kSchema;
}

template <>
const RecordSchema& schema_of<ReportMetadata>() {
  using R = ReportMetadata;
  static const FieldSpec kFields[] = {
      field<R, &R::schema_version>("schema_version"),
      field<R, &R::wardline_version>("wardline_version"),
      field<R, &R::repo>("repo"),
      field<R, &R::commit_sha>("commit_sha"),
      field<R, &R::branch>("branch"),
      field<R, &R::generated_at>("generated_at"),
      field<R, &R::workspace>("workspace"),
      field<R, &R::annotation_hash>("annotation_hash"),
      field<R, &R::parse>("parse", kOptional, kOmit),
  };
  // Six rows run from schema_version to generated_at. The last three, workspace, annotation_hash
  // and parse, may be missing from the end of an array form, and an absent parse is also left out
  // when written.
  static const RecordSchema kSchema = make_schema<R>("ReportMetadata", kFields, 6);
  return kSchema;
}

// No key is required at this level, so an object is not refused for lacking one. Requirements
// apply inside the nested records. Record lists are not optional values, so an empty one is
// written as [] and keeps its key.
template <>
const RecordSchema& schema_of<WardlineReport>() {
  using R = WardlineReport;
  static const FieldSpec kFields[] = {
      field<R, &R::version>("version"),
      field<R, &R::project>("project"),
      field<R, &R::generated_at>("generated_at"),
      field<R, &R::source_files>("source_files"),
      field<R, &R::annotations_parsed>("annotations_parsed"),
      field<R, &R::metadata>("metadata"),
      field<R, &R::assets>("assets"),
      field<R, &R::threats>("threats"),
      field<R, &R::controls>("controls"),
      field<R, &R::mitigations>("mitigations"),
      field<R, &R::exposures>("exposures"),
      field<R, &R::flows>("flows"),
      field<R, &R::boundaries>("boundaries"),
      field<R, &R::data_handling>("data_handling"),
      field<R, &R::shields>("shields"),
      field<R, &R::actors>("actors"),
      field<R, &R::entitlements>("entitlements"),
      field<R, &R::confirmed>("confirmed"),
      field<R, &R::acceptances>("acceptances"),
      field<R, &R::audits>("audits"),
      field<R, &R::filtered_by_features>("filtered_by_features"),
  };
  // The minimum of 6 reaches from version to metadata, so the entry lists and filtered_by_features
  // lie beyond it.
  static const RecordSchema kSchema = make_schema<R>("WardlineReport", kFields, 6);
  return kSchema;
}

}  // namespace ostrel::wardline::detail
