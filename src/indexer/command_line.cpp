#include "indexer/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "store/schema.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "ostrel-build: ";

CliExit argument_error(std::string_view message, bool with_usage) {
  std::string err = std::string(kPrefix) + std::string(message) + "\n";
  if (with_usage) err += kUsage;
  return CliExit{2, "", std::move(err)};
}

std::optional<EnsureMode> mode_named(std::string_view name) {
  if (name == "auto") return EnsureMode::Auto;
  if (name == "build") return EnsureMode::Build;
  if (name == "reuse") return EnsureMode::Reuse;
  return std::nullopt;
}

// The limit of --jobs: more threads than this would only cost memory.
constexpr uint32_t kMaxJobs = 1024;

// A --jobs value: a decimal number from 1 to kMaxJobs, nothing around it.
std::optional<uint32_t> jobs_named(std::string_view text) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxJobs) return std::nullopt;
  return value;
}

// The system's text for an operating-system error, as "<text> (os error N)".
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The canonical project directory, or the argument error that refuses it.
std::variant<fs::path, CliExit> checked_project_dir(const std::optional<std::string>& given) {
  if (!given || text::is_blank(*given)) return argument_error("--project-path <dir> is required", true);
  const std::string shown = text::repair_utf8(*given);
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(*given), ec);
  if (ec) return argument_error("cannot resolve --project-path '" + shown + "': " + os_error_text(ec), false);
  if (!fs::is_directory(canonical, ec)) {
    return argument_error("--project-path '" + shown + "' is not a directory", false);
  }
  return canonical;
}

// One "  Label        value" line; the value is made printable, since
// warnings, branch names and paths come from the repository.
void append_line(std::string& out, std::string_view label, std::string_view value) {
  std::string padded(label);
  padded.resize(std::max<size_t>(padded.size(), 13), ' ');
  out += "  " + padded + text::printable_line(value) + "\n";
}

// A repository text as a JSON string (invalid UTF-8 replaced), or null.
OrderedJson json_optional(const std::optional<std::string>& value) {
  return value ? OrderedJson(text::repair_utf8(*value)) : OrderedJson();
}

// "12.3 ms", to a tenth of a millisecond.
std::string milliseconds_text(double ms) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f ms", ms);
  return buf;
}

// One "Phase" line per phase with its time and warning count, each warning
// on a "Warning" line below it.
void append_phases(std::string& out, const std::vector<PhaseReport>& phases) {
  for (const PhaseReport& phase : phases) {
    std::string value = phase.name + "  " + milliseconds_text(phase.milliseconds);
    const size_t n = phase.warnings.size();
    if (n > 0) value += ", " + std::to_string(n) + (n == 1 ? " warning" : " warnings");
    append_line(out, "Phase", value);
    for (const auto& warning : phase.warnings) append_line(out, "Warning", warning);
  }
}

// A JSON array of texts (invalid UTF-8 replaced).
OrderedJson json_texts(const std::vector<std::string>& texts) {
  OrderedJson out = OrderedJson::array();
  for (const auto& t : texts) out.push_back(text::repair_utf8(t));
  return out;
}

// The phases as a JSON array of {"name","milliseconds","warnings"} objects;
// the time rounded to a microsecond.
OrderedJson json_phases(const std::vector<PhaseReport>& phases) {
  OrderedJson out = OrderedJson::array();
  for (const PhaseReport& phase : phases) {
    OrderedJson entry;
    entry["name"] = phase.name;
    entry["milliseconds"] = std::round(phase.milliseconds * 1000.0) / 1000.0;
    entry["warnings"] = json_texts(phase.warnings);
    out.push_back(std::move(entry));
  }
  return out;
}

bool is_reuse_refusal(const EnsureError& error) {
  return std::holds_alternative<ReuseMissing>(error) || std::holds_alternative<ReuseOldFormat>(error);
}

}  // namespace

std::optional<std::string> reuse_caveat(const EnsureOutcome& outcome) {
  if (outcome.was_built) return std::nullopt;
  return outcome.caveat;
}

std::variant<CliArgs, CliExit> scan_arguments(const std::vector<std::string>& args) {
  // Arguments are texts: one that is not UTF-8, option or value, is refused
  // where the scan meets it.
  auto not_text = [](const std::string& arg) {
    return argument_error("argument is not valid UTF-8: " + text::repair_utf8(arg), false);
  };
  CliArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!text::is_valid_utf8(arg)) return not_text(arg);
    if (arg == "-h" || arg == "--help") return CliExit{0, std::string(kUsage) + "\n", ""};
    if (arg == "--version") return CliExit{0, std::string(kVersionText) + "\n", ""};
    if (arg == "--graph-format") return CliExit{0, std::to_string(schema::kCurrentVersion) + "\n", ""};
    if (arg == "--json") {
      parsed.json = true;
    } else if (arg == "--mode") {
      if (i + 1 >= args.size()) return argument_error("--mode needs a value", true);
      const std::string& value = args[++i];
      if (!text::is_valid_utf8(value)) return not_text(value);
      const auto mode = mode_named(value);
      if (!mode) return argument_error("unknown mode: " + value, true);
      parsed.mode = *mode;
    } else if (arg == "--jobs") {
      if (i + 1 >= args.size()) return argument_error("--jobs needs a value", true);
      const std::string& value = args[++i];
      if (!text::is_valid_utf8(value)) return not_text(value);
      const auto jobs = jobs_named(value);
      if (!jobs) return argument_error("--jobs must be a number from 1 to 1024: " + value, true);
      parsed.jobs = *jobs;
    } else if (arg == "--project-path") {
      if (i + 1 >= args.size()) {
        parsed.project_path.reset();
      } else {
        if (!text::is_valid_utf8(args[i + 1])) return not_text(args[i + 1]);
        parsed.project_path = args[++i];
      }
    } else {
      return argument_error("unknown argument: " + arg, true);
    }
  }
  return parsed;
}

std::string json_string(std::string_view text) { return json::quote(text, json::ControlEscapes::Unicode); }

std::string report_text(const EnsureOutcome& outcome) {
  std::string out;
  append_line(out, "Ostrel", outcome.project_hash);
  append_line(out, "Identity",
              std::string(to_text(outcome.identity_kind)) + " (" + text::repair_utf8(outcome.identity) + ")");
  if (outcome.branch) append_line(out, "Branch", *outcome.branch);
  if (outcome.tree) append_line(out, "Tree", *outcome.tree);
  if (const auto& stats = outcome.stats) {
    append_line(out, "Indexed",
                std::to_string(stats->nodes) + " nodes, " + std::to_string(stats->edges) + " edges, " +
                    std::to_string(stats->files) + " files, " + std::to_string(stats->annotations) +
                    " Wardline annotations");
  } else {
    append_line(out, "Reused", "already current for this tree");
  }
  append_line(out, "Database", outcome.db_path.native());
  if (outcome.stats) append_phases(out, outcome.stats->phases);
  for (const auto& warning : outcome.warnings) append_line(out, "Warning", warning);
  return out;
}

std::string json_line(const EnsureOutcome& outcome) {
  // A build's counts, or the reused graph's stored rows.
  GraphCounts counts = outcome.stored.value_or(GraphCounts{});
  if (const auto& built = outcome.stats) counts = {built->nodes, built->edges, built->files, built->annotations};
  // Members in the documented order, not sorted.
  OrderedJson line;
  line["project_hash"] = outcome.project_hash;
  line["identity_kind"] = std::string(to_text(outcome.identity_kind));
  line["db_path"] = text::repair_utf8(outcome.db_path.native());
  line["branch"] = json_optional(outcome.branch);
  line["tree"] = json_optional(outcome.tree);
  line["was_built"] = outcome.was_built;
  line["nodes"] = counts.nodes;
  line["edges"] = counts.edges;
  line["files"] = counts.files;
  line["annotations"] = counts.annotations;
  if (outcome.stats && !outcome.stats->phases.empty()) line["phases"] = json_phases(outcome.stats->phases);
  if (!outcome.warnings.empty()) line["warnings"] = json_texts(outcome.warnings);
  if (const auto caveat = reuse_caveat(outcome)) line["caveat"] = text::repair_utf8(*caveat);
  return json::write(line, json::ControlEscapes::Unicode) + "\n";
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto scanned = scan_arguments(args);
  if (auto* exit = std::get_if<CliExit>(&scanned)) {
    out << exit->out;
    err << exit->err;
    return exit->code;
  }
  const CliArgs& parsed = std::get<CliArgs>(scanned);
  auto root = checked_project_dir(parsed.project_path);
  if (auto* exit = std::get_if<CliExit>(&root)) {
    err << exit->err;
    return exit->code;
  }

  EnsureOptions options;
  options.mode = parsed.mode;
  if (parsed.jobs) options.config.workers = *parsed.jobs;
  auto outcome = ensure_graph(std::get<fs::path>(root), std::move(options));
  if (!outcome) {
    err << kPrefix << message(outcome.error()) << "\n";
    if (is_reuse_refusal(outcome.error())) err << kPrefix << "build one with `--mode auto`\n";
    return 1;
  }
  // The report's "Reused" line reads the same for a stale graph; what is
  // known to be wrong with the graph left behind is said beside it.
  if (const auto caveat = reuse_caveat(*outcome)) err << kPrefix << text::printable_line(*caveat) << "\n";
  out << (parsed.json ? json_line(*outcome) : report_text(*outcome));
  return 0;
}

void run_cli(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 1));
  int code = run(args, std::cout, std::cerr);
  if (!std::cout.flush()) {
    std::cerr << kPrefix << "cannot write to standard output\n";
    code = code == 0 ? 1 : code;
  }
  std::cerr.flush();
  if (code != 0) std::exit(code);
}

}  // namespace ostrel::indexer
