// Finding the annotation report: the candidate paths in order, the first
// report that reads and has entries wins, else the report synthesized from
// inline annotations; the tool's .wdl sidecars counted.
#include <system_error>

#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"
#include "wardline/ingest.h"
#include "wardline/inline_scan.h"

namespace ostrel::wardline {

namespace fs = std::filesystem;

namespace {

// The name under which a synthesized report is recorded: it names no file.
constexpr std::string_view kDirectoryName = ".wardline";
constexpr std::string_view kSynthesizedName = "inline-synthesized.virtual";

// Directory levels below .wardline/annotations that are still listed.
constexpr uint64_t kMaxSidecarDepth = 8;

constexpr std::string_view kNoEntries =
    "Ignoring file at a Wardline report path: it parsed but contains no "
    "assets/threats/controls/exposures/mitigations/flows/boundaries. Probably not a Wardline report. "
    "Continuing to the next candidate path.";
constexpr std::string_view kNoAnnotationHash =
    "Wardline report carries no metadata.annotation_hash while .wdl sidecars exist, so whether it still "
    "matches them is unknown. It may be current, or it may be arbitrarily far behind, and it is the only way "
    "their annotations reach this graph. Re-export: `wardline parse . -o .wardline/report.json`.";
constexpr std::string_view kSidecarsOnly =
    "Wardline external-mode annotations found under .wardline/annotations/ but no usable JSON report. The "
    "inline parser does not read .wdl sidecars (it has no @source support), so their content will be "
    "MISSING from this scan. Fix: run `wardline parse . -o .wardline/report.json` and re-index.";

// A path may hold bytes that are not UTF-8, so events get a repaired copy. That copy is for
// display; files are opened through the path itself.
std::string path_text(const fs::path& p) { return text::repair_utf8(p.native()); }

// The bytes at a candidate path that exists, or why they are not used. A
// directory is no report file; anything else refused is worth a warning.
Expected<std::string, std::string> candidate_bytes(const fs::path& root, const fs::path& path, bool& is_dir) {
  // The error_code overload returns false instead of throwing when the path cannot be examined, so
  // such a path goes on to the read below and is refused there with a reason.
  std::error_code ec;
  // Set before any refusal, because the caller reads the flag after a failure to choose between a
  // debug event and a warning.
  is_dir = fs::is_directory(path, ec);
  if (is_dir) return unexpected(std::string("it is a directory"));
  auto bytes = read_file_in_root_explained(root, path);
  if (!bytes) return unexpected(std::move(bytes).error());
  if (!text::is_valid_utf8(*bytes)) return unexpected(std::string("it is not valid UTF-8"));
  return bytes;
}

// One candidate: the report when it is usable, else none with its event.
std::optional<DiscoveredReport> try_candidate(const fs::path& root, const fs::path& path, IngestLog& log) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;  // nothing there (a dangling link included): no event
  bool is_dir = false;
  auto bytes = candidate_bytes(root, path, is_dir);
  if (!bytes) {
    EventFields fields{{"path", path_text(path)}, {"error", bytes.error()}};
    if (is_dir) {
      log.debug("Could not read Wardline report", std::move(fields));
    } else {
      log.warn("Could not read Wardline report", std::move(fields));
    }
    return std::nullopt;
  }
  auto report = WardlineReport::from_json(*bytes);
  if (!report) {
    log.warn("Failed to parse Wardline report", {{"path", path_text(path)}, {"error", report.error().message()}});
    return std::nullopt;
  }
  // Any JSON file can bear one of the candidate names. Without this check an unrelated
  // threat-model.json that happens to parse would end the search and hide a real report at
  // .wardline/report.json, which comes later in the order.
  if (report->entry_count() == 0) {
    log.warn(std::string(kNoEntries), {{"path", path_text(path)}});
    return std::nullopt;
  }
  // The hash covers the bytes as read, not the parsed report, so a change of white space alone
  // gives another hash.
  return DiscoveredReport{path, std::move(*report), sha256_hex(*bytes)};
}

// No metadata, no hash and an empty hash all count as lacking.
bool lacks_annotation_hash(const WardlineReport& report) {
  return !report.metadata || !report.metadata->annotation_hash || report.metadata->annotation_hash->empty();
}

// Adds to `count` the sidecars below `dir`, which the first call passes at depth 0. A directory at
// depth 8 is still listed and one at depth 9 is not, which also ends the recursion when links
// inside the root form a cycle.
void count_in(const fs::path& real_root, const fs::path& dir, uint64_t depth, uint64_t& count) {
  if (depth > kMaxSidecarDepth) return;
  auto names = sorted_entry_names(dir);
  // A directory that cannot be listed, the missing annotations directory included, adds nothing
  // and raises no event.
  if (!names) return;
  for (const std::string& name : *names) {
    const fs::path entry = dir / name;
    std::error_code ec;
    // Links are resolved before the comparison, so what counts is where an entry really lies.
    // `real_root` has to be resolved as well, or a root reached through a link would seem to
    // contain none of its own entries.
    const fs::path real = fs::canonical(entry, ec);
    if (ec || !is_within(real_root, real)) continue;  // unreadable, or a link leading out of the root
    // Directories are tested first, so one named "x.wdl" is descended into and not counted itself.
    if (fs::is_directory(real, ec)) {
      count_in(real_root, entry, depth + 1, count);
    } else if (auto ext = fs::path(name).extension().native(); ext == ".wdl" && name != ".wdl") {
      ++count;
    }
  }
}

}  // namespace

uint64_t count_wdl_sidecars(const fs::path& root) {
  uint64_t count = 0;
  count_in(canonical_or_given(root), root / ".wardline" / "annotations", 0, count);
  return count;
}

// Tries the candidates in order and returns at the first usable one, so later candidates are not
// even opened. The inline scan runs only when every candidate has failed.
std::optional<DiscoveredReport> find_report(const fs::path& root, IngestLog& log) {
  for (std::string_view candidate : kReportCandidates) {
    const fs::path path = root / candidate;
    auto found = try_candidate(root, path, log);
    if (!found) continue;
    // Stands in for the annotation count when the report does not state how many annotations were
    // parsed.
    const auto entries = found->report.entry_count();
    log.info("Found Wardline report",
             {{"path", path_text(path)},
              {"annotations", std::to_string(found->report.annotations_parsed.value_or(entries))},
              {"entries", std::to_string(entries)}});
    // A missing hash matters only when there are sidecars the report could have fallen behind. The
    // warning does not reject the report, which is returned either way.
    if (const uint64_t wdl = count_wdl_sidecars(root); wdl > 0 && lacks_annotation_hash(found->report)) {
      log.warn(std::string(kNoAnnotationHash), {{"wdl_files", std::to_string(wdl)}, {"path", path_text(path)}});
    }
    return found;
  }
  // Reached without a usable report. The search still goes on to the inline annotations after this
  // warning, since sidecars and inline annotations can exist side by side.
  if (const uint64_t wdl = count_wdl_sidecars(root); wdl > 0) {
    log.warn(std::string(kSidecarsOnly), {{"wdl_files", std::to_string(wdl)}, {"project_root", path_text(root)}});
  }
  auto synthesized = synthesize_report(root, log);
  if (!synthesized) return std::nullopt;
  const WardlineReport& r = *synthesized;
  log.info("Wardline: synthesized report from inline annotations (no JSON report found)",
           {{"project_root", path_text(root)},
            {"assets", std::to_string(r.assets.size())},
            {"threats", std::to_string(r.threats.size())},
            {"controls", std::to_string(r.controls.size())},
            {"exposures", std::to_string(r.exposures.size())},
            {"mitigations", std::to_string(r.mitigations.size())},
            {"shields", std::to_string(r.shields.size())}});
  // Taken before the next line moves the report away, because `r` refers to that same object.
  std::string hash = report_json_hash(r);
  return DiscoveredReport{root / kDirectoryName / kSynthesizedName, std::move(*synthesized), std::move(hash)};
}

std::string report_json_hash(const WardlineReport& report) { return sha256_hex(report.to_json()); }

}  // namespace ostrel::wardline
