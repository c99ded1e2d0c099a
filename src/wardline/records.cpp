/*
 * Turns records into compact JSON and builds the text keys of assets and boundaries. Every to_json
 * passes the whole record to the shared template record_json, so no key names are spelled out
 * here. Nothing is cached: each call works from the record's current members.
 */
#include "wardline/records.h"

#include "wardline/report_schema.h"

namespace ostrel::wardline {

using detail::record_json;

std::string AnchorInfo::to_json() const { return record_json(*this); }
std::string SourceLocation::to_json() const { return record_json(*this); }
std::string WDCitation::to_json() const { return record_json(*this); }
std::string WDAsset::to_json() const { return record_json(*this); }
std::string WDThreat::to_json() const { return record_json(*this); }
std::string WDAudit::to_json() const { return record_json(*this); }
std::string WDShield::to_json() const { return record_json(*this); }
std::string WDDataHandling::to_json() const { return record_json(*this); }
std::string WDMitigation::to_json() const { return record_json(*this); }
std::string WDAcceptance::to_json() const { return record_json(*this); }
std::string WDFlow::to_json() const { return record_json(*this); }
std::string WDBoundary::to_json() const { return record_json(*this); }
std::string WDEntitlement::to_json() const { return record_json(*this); }

template <class Tag>
std::string BasicNamedDeclaration<Tag>::to_json() const {
  return record_json(*this);
}
// The template bodies stand only in this source file, so each tag in use needs its instantiation
// here; otherwise callers elsewhere fail to link.
template struct BasicNamedDeclaration<ControlTag>;
template struct BasicNamedDeclaration<ActorTag>;

template <class Tag>
std::string BasicExposure<Tag>::to_json() const {
  return record_json(*this);
}
template struct BasicExposure<ExposureTag>;
template struct BasicExposure<ConfirmedTag>;

// Without an id, the path {"app", "db"} gives "app.db" and an empty path gives an empty string.
std::string WDAsset::key() const {
  if (id) return *id;
  std::string joined;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) joined.push_back('.');
    joined += path[i];
  }
  return joined;
}

std::string WDBoundary::key() const {
  if (id) return *id;
  // Order counts: "web" and "db" give "web:db", while the swapped pair gives "db:web".
  return asset_a + ":" + asset_b;
}

}  // namespace ostrel::wardline
