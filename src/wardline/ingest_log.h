// What one annotation ingestion has to say besides its counts: events with a
// level, a fixed message and named fields. Warnings reach the build report as
// single lines; debug and info events are kept for whoever asks (tests, a
// sink attached later) and never printed by the builder itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::wardline {

struct IngestEvent {
  enum class Level { Debug, Info, Warn };

  Level level = Level::Info;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order given

  // "message (name: value; name: value)", or the message alone without fields.
  std::string text() const;
};

using EventFields = std::vector<std::pair<std::string, std::string>>;

// The events of one ingestion in the order they happened.
class IngestLog {
 public:
  void debug(std::string message, EventFields fields = {}) {
    add(IngestEvent::Level::Debug, std::move(message), std::move(fields));
  }
  void info(std::string message, EventFields fields = {}) {
    add(IngestEvent::Level::Info, std::move(message), std::move(fields));
  }
  void warn(std::string message, EventFields fields = {}) {
    add(IngestEvent::Level::Warn, std::move(message), std::move(fields));
  }

  const std::vector<IngestEvent>& events() const { return events_; }
  // The text of every warning, in order.
  std::vector<std::string> warnings() const;
  // The first event with this message, or null.
  const IngestEvent* find(std::string_view message) const;
  // The first event whose message begins with `prefix`, or null.
  const IngestEvent* find_prefix(std::string_view prefix) const;

 private:
  void add(IngestEvent::Level level, std::string message, EventFields fields) {
    events_.push_back(IngestEvent{level, std::move(message), std::move(fields)});
  }
  std::vector<IngestEvent> events_;
};

}  // namespace ostrel::wardline
