/*
 * Converts the map's severities, layers, node kinds and edge counts to their text and JSON forms,
 * and reads severities and single string fields back from text. The conversions hold no state.
 * Input that cannot be read gives an empty optional rather than an error, and an enum value
 * outside the listed cases gets a fixed fallback text.
 */
#include "codemap/vocabulary.h"

#include <cmath>

#include "util/text.h"

namespace ostrel::codemap {

namespace {

constexpr std::string_view kEdgeNote =
    "degree and reachability are over `imports` ∪ `calls` projected to files. A `module:` import target names no "
    "node and is counted rather than walked, and since schema v9 a call the indexer could not place is DECLINED "
    "rather than drawn — read `declined` beside these counts, because an unreached file is not necessarily an "
    "unreachable one. On a pre-v9 graph `declined.recorded` is false, which means this map cannot say how much it "
    "could not see.";

}  // namespace

std::string_view to_text(Severity severity) {
  switch (severity) {
    case Severity::Info: return "info";
    case Severity::Low: return "low";
    case Severity::Medium: return "medium";
    case Severity::High: return "high";
    case Severity::Critical: return "critical";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new enumerator is not handled.
  return "info";
}

// Text is trimmed and lower-cased before matching, so "P1" and "High" both give High. Anything
// unlisted gives none instead of a guessed level.
std::optional<Severity> parse_severity(std::string_view text) {
  const std::string s = text::ascii_lower(text::trim(text));
  if (s == "critical" || s == "p0") return Severity::Critical;
  if (s == "high" || s == "p1") return Severity::High;
  if (s == "medium" || s == "moderate" || s == "p2") return Severity::Medium;
  if (s == "low" || s == "p3") return Severity::Low;
  if (s == "info" || s == "informational" || s == "note") return Severity::Info;
  return std::nullopt;
}

// A new count has to be added here, in any() and in to_json, or it is lost from sums or from the
// answer.
SeverityCounts& SeverityCounts::operator+=(const SeverityCounts& o) {
  critical += o.critical;
  high += o.high;
  medium += o.medium;
  low += o.low;
  info += o.info;
  unknown += o.unknown;
  return *this;
}

// Unknown severities count here but not in highest(), so a cell holding only unknown ones returns
// true here and none there.
bool SeverityCounts::any() const { return critical + high + medium + low + info + unknown > 0; }

std::optional<Severity> SeverityCounts::highest() const {
  if (critical > 0) return Severity::Critical;
  if (high > 0) return Severity::High;
  if (medium > 0) return Severity::Medium;
  if (low > 0) return Severity::Low;
  if (info > 0) return Severity::Info;
  return std::nullopt;
}

Json to_json(const SeverityCounts& c) {
  return Json{{"critical", c.critical}, {"high", c.high}, {"info", c.info},
              {"low", c.low},           {"medium", c.medium}, {"unknown", c.unknown}};
}

// The tree builds layer ids and folder id suffixes from these texts, so changing one changes node
// ids; display_name supplies the readable name.
std::string_view to_text(Layer layer) {
  switch (layer) {
    case Layer::Application: return "application";
    case Layer::Data: return "data";
    case Layer::Cli: return "cli";
    case Layer::Ui: return "ui";
    case Layer::Utility: return "utility";
    case Layer::Config: return "config";
    case Layer::Test: return "test";
    case Layer::DocsAndTooling: return "docs_and_tooling";
  }
  return "application";
}

std::string_view display_name(Layer layer) {
  switch (layer) {
    case Layer::Application: return "Application";
    case Layer::Data: return "Data";
    case Layer::Cli: return "CLI";
    case Layer::Ui: return "UI";
    case Layer::Utility: return "Utility";
    case Layer::Config: return "Config";
    case Layer::Test: return "Test";
    case Layer::DocsAndTooling: return "Docs & Tooling";
  }
  return "Application";
}

std::string_view to_text(MapNodeKind kind) {
  switch (kind) {
    case MapNodeKind::System: return "system";
    case MapNodeKind::Layer: return "layer";
    case MapNodeKind::Folder: return "folder";
    case MapNodeKind::File: return "file";
  }
  return "system";
}


// JSON has no NaN or infinity, so such values are written as null.
Json float_json(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(json::widen(value));
}

Json to_json(const EdgeNote& n) {
  return Json{{"below_floor", n.below_floor},
              {"calls_dangling", n.calls_dangling},
              {"calls_drawn", n.calls_drawn},
              {"confidence_floor", float_json(n.confidence_floor)},
              {"declined", to_json(n.declined)},
              {"imports_to_file", n.imports_to_file},
              {"imports_to_module", n.imports_to_module},
              {"note", kEdgeNote},
              {"relations_dropped", n.relations_dropped},
              {"relations_emitted", n.relations_emitted}};
}

// Text that does not parse, a document that is not an object, a missing key and a value of another
// type all give none. Numbers are not converted: looking up "a" in {"a": 1} finds nothing.
std::optional<std::string> json_str(std::string_view text, std::string_view key) {
  const Json doc = json::parse_or_discarded(text);
  // Must come before the lookup, as it also turns away text that failed to parse.
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace ostrel::codemap
