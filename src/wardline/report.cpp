/*
 * Connects the typed report records to the generic JSON reader and writer. Reading goes from
 * from_json through read_record to read_into, which fills a record through an untyped pointer
 * guided by that record's schema. Writing goes straight to record_json. Both directions work on
 * the caller's values and share no state.
 */
#include "wardline/report.h"

#include "wardline/report_schema.h"

namespace ostrel::wardline {

std::string ReportReadError::message() const {
  return reason + " at line " + std::to_string(line) + ", column " + std::to_string(column) + " (byte " +
         std::to_string(offset) + ")";
}

template <class R>
Expected<R, ReportReadError> read_record(std::string_view text) {
  // Value-initialized because the reader leaves absent members untouched: a missing optional stays
  // empty and a missing count stays zero.
  R record{};
  // The schema and the pointer must both belong to R, since the reader casts the pointer by the
  // schema's rows and the compiler cannot check the match.
  auto read = detail::read_into(text, detail::schema_of<R>(), &record);
  // A fault may come after some members were filled; returning only the error drops that partial
  // record.
  if (!read) return unexpected(std::move(read).error());
  return record;
}

// Callers see only the template's declaration, so a record type becomes readable from other
// sources by being listed here.
template Expected<AnchorInfo, ReportReadError> read_record(std::string_view);
template Expected<SourceLocation, ReportReadError> read_record(std::string_view);
template Expected<WDCitation, ReportReadError> read_record(std::string_view);
template Expected<WDAsset, ReportReadError> read_record(std::string_view);
template Expected<WDThreat, ReportReadError> read_record(std::string_view);
template Expected<WDControl, ReportReadError> read_record(std::string_view);
template Expected<WDActor, ReportReadError> read_record(std::string_view);
template Expected<WDAudit, ReportReadError> read_record(std::string_view);
template Expected<WDShield, ReportReadError> read_record(std::string_view);
template Expected<WDDataHandling, ReportReadError> read_record(std::string_view);
template Expected<WDExposure, ReportReadError> read_record(std::string_view);
template Expected<WDConfirmed, ReportReadError> read_record(std::string_view);
template Expected<WDMitigation, ReportReadError> read_record(std::string_view);
template Expected<WDAcceptance, ReportReadError> read_record(std::string_view);
template Expected<WDFlow, ReportReadError> read_record(std::string_view);
template Expected<WDBoundary, ReportReadError> read_record(std::string_view);
template Expected<WDEntitlement, ReportReadError> read_record(std::string_view);
template Expected<ReportParseState, ReportReadError> read_record(std::string_view);
template Expected<ReportMetadata, ReportReadError> read_record(std::string_view);
template Expected<WardlineReport, ReportReadError> read_record(std::string_view);

Expected<WardlineReport, ReportReadError> WardlineReport::from_json(std::string_view text) {
  return read_record<WardlineReport>(text);
}

std::string WardlineReport::to_json() const { return detail::record_json(*this); }
std::string ReportMetadata::to_json() const { return detail::record_json(*this); }
std::string ReportParseState::to_json() const { return detail::record_json(*this); }

size_t WardlineReport::entry_count() const {
  // Counts list elements only, so two assets and one flow give 3; a newly added list must be added
  // to this sum by hand.
  return assets.size() + threats.size() + controls.size() + mitigations.size() + exposures.size() + flows.size() +
         boundaries.size() + data_handling.size() + shields.size() + actors.size() + entitlements.size() +
         confirmed.size() + acceptances.size() + audits.size();
}

}  // namespace ostrel::wardline
