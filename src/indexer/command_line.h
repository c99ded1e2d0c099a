// The command line of ostrel-build: argument scan, the ensure step, and the
// aligned report or one-line JSON object on standard output. Diagnostics go
// to standard error as "ostrel-build: ..." lines; exit status 0 on success,
// 1 when the ensure step fails, 2 on an argument error.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "indexer/ensure.h"
#include "util/version.h"

namespace ostrel::indexer {

inline constexpr std::string_view kUsage =
    "usage: ostrel-build --project-path <dir> [--mode auto|build|reuse] [--jobs <n>] [--json]\n"
    "\n"
    "Indexes a repository into the Ostrel that `ostrel-mcp` reads.\n"
    "\n"
    "options:\n"
    "  --project-path <dir>  repository root to index\n"
    "  --mode <mode>         auto (build when missing or stale, the default),\n"
    "                        build (always reindex), reuse (never build; exit 1\n"
    "                        when nothing is there)\n"
    "  --jobs <n>            threads that parse files in a build (1 to 1024;\n"
    "                        default: one per hardware thread); the graph is\n"
    "                        the same for every number\n"
    "  --json                emit one JSON object instead of a report\n"
    "  --graph-format        print the graph format version this binary writes,\n"
    "                        as a bare integer, and exit\n"
    "  --version             print the version and exit\n";

// "ostrel-build <version>".
inline constexpr std::string_view kVersionText = "ostrel-build " OSTREL_VERSION;

struct CliArgs {
  // The last --project-path value, exactly as given.
  std::optional<std::string> project_path;
  EnsureMode mode = EnsureMode::Auto;
  // The last --jobs value; absent: one worker per hardware thread.
  std::optional<uint32_t> jobs;
  bool json = false;
};

// The scan ended the run early: help, version, graph format, or an error.
struct CliExit {
  int code = 0;
  std::string out;
  std::string err;
};

// Reads the arguments after the program name, left to right.
std::variant<CliArgs, CliExit> scan_arguments(const std::vector<std::string>& args);

// The JSON string literal of a text as the JSON line writes it: '"', '\\',
// tab, line feed and carriage return get short escapes, other control
// characters "\u00xx"; everything else is copied as it is.
std::string json_string(std::string_view text);

// The aligned report of an outcome, one "  <label>  <value>" line each;
// after the database, a "Phase" line per phase of a build that ran (its
// time and warning count) with a "Warning" line per warning, then a
// "Warning" line per warning of the ensure step.
std::string report_text(const EnsureOutcome& outcome);
// The outcome as one line of JSON with the keys in their fixed order. A
// build that ran adds "phases" (name, milliseconds, warnings of each phase);
// warnings of the ensure step add "warnings"; a reused graph that does not
// match its checkout adds "caveat" (reuse_caveat).
std::string json_line(const EnsureOutcome& outcome);
// What is known to be wrong with a reused graph (a stored state that is not
// current, a working tree that moved away from it, or a check that could not
// tell); none after a build or for a current graph. Written to standard
// error as a diagnostic line and as the JSON line's "caveat".
std::optional<std::string> reuse_caveat(const EnsureOutcome& outcome);

// The whole command with its outputs on the given streams; the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The program: runs on the process's own streams and ends the process on
// every path but success.
void run_cli(int argc, char** argv);

}  // namespace ostrel::indexer
