/*
 * Renders logged events as single lines and looks them up by scanning the list from the oldest, so
 * the earliest match wins.
 */
#include "wardline/ingest_log.h"

namespace ostrel::wardline {

std::string IngestEvent::text() const {
  if (fields.empty()) return message;
  std::string out = message + " (";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += "; ";
    out += fields[i].first + ": " + fields[i].second;
  }
  return out + ")";
}

std::vector<std::string> IngestLog::warnings() const {
  std::vector<std::string> out;
  for (const IngestEvent& e : events_) {
    if (e.level == IngestEvent::Level::Warn) out.push_back(e.text());
  }
  return out;
}

// The result points into the event vector, so logging another event may leave it dangling: use it
// before adding more.
const IngestEvent* IngestLog::find(std::string_view message) const {
  for (const IngestEvent& e : events_) {
    if (e.message == message) return &e;
  }
  return nullptr;
}

const IngestEvent* IngestLog::find_prefix(std::string_view prefix) const {
  for (const IngestEvent& e : events_) {
    if (e.message.starts_with(prefix)) return &e;
  }
  return nullptr;
}

}  // namespace ostrel::wardline
