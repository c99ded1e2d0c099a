// The code map's own small vocabulary: its severities and per-severity
// counts, its layers and node kinds, the error of its graph reads, the edge
// census it shares with the co-change answer, and the one-key JSON reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/declined.h"
#include "store/read_model.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::codemap {

// Ascending: the highest severity is the one nearest Critical.
enum class Severity { Info, Low, Medium, High, Critical };
// "info", "low", "medium", "high" or "critical".
std::string_view to_text(Severity severity);
// Trimmed of White_Space and ASCII-lower-cased, then critical/p0, high/p1,
// medium/moderate/p2, low/p3, info/informational/note; none otherwise.
std::optional<Severity> parse_severity(std::string_view text);

// One count per severity, and one for findings without a usable severity.
struct SeverityCounts {
  uint64_t critical = 0;
  uint64_t high = 0;
  uint64_t medium = 0;
  uint64_t low = 0;
  uint64_t info = 0;
  uint64_t unknown = 0;

  SeverityCounts& operator+=(const SeverityCounts& other);
  // Any of the six counts above 0.
  bool any() const;
  // The highest severity with a count above 0 (unknown does not count).
  std::optional<Severity> highest() const;
};
Json to_json(const SeverityCounts& counts);

// In the order the layer nodes are created.
enum class Layer { Application, Data, Cli, Ui, Utility, Config, Test, DocsAndTooling };
inline constexpr std::array<Layer, 8> kLayers = {Layer::Application, Layer::Data,   Layer::Cli,  Layer::Ui,
                                                 Layer::Utility,     Layer::Config, Layer::Test, Layer::DocsAndTooling};
// "application" ... "docs_and_tooling".
std::string_view to_text(Layer layer);
// "Application", "Data", "CLI", "UI", "Utility", "Config", "Test", "Docs & Tooling".
std::string_view display_name(Layer layer);

enum class MapNodeKind { System, Layer, Folder, File };
// "system", "layer", "folder" or "file".
std::string_view to_text(MapNodeKind kind);

// A graph read of the code map that failed for another reason than a table
// or column the graph does not have: what was being read ("the file nodes"
// ...) and the database's own error, displayed "Reading {what} failed:
// {database text}".
using CodeMapError = ReadError;
template <class T>
using Result = Expected<T, CodeMapError>;
using ostrel::display;

// The census of the calls and imports edges read for the map.
struct EdgeNote {
  float confidence_floor = 0.5f;
  uint64_t calls_drawn = 0;
  uint64_t calls_dangling = 0;
  uint64_t imports_to_file = 0;
  uint64_t imports_to_module = 0;
  uint64_t below_floor = 0;
  DeclinedCalls declined;
  uint64_t relations_emitted = 0;
  uint64_t relations_dropped = 0;
};
// Keys "below_floor" ... "relations_emitted", with the fixed "note".
Json to_json(const EdgeNote& note);

// The string under `key` of the JSON object `text`; none when the text does
// not parse as one JSON document, is no object, lacks the key or holds
// something else than a string there.
std::optional<std::string> json_str(std::string_view text, std::string_view key);

// A 32-bit float as answers write it: widened, null when not finite.
Json float_json(float value);

}  // namespace ostrel::codemap
