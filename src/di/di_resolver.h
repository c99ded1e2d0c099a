// Framework and dependency-injection resolution, one step of every build:
// the frameworks the root manifests declare, one source scanner per
// framework, and a synthetic `uses` edge (confidence 0.9, metadata naming
// framework and mechanism) from each consumer to each injected type that
// the graph holds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "di/injection.h"
#include "store/graph.h"

namespace ostrel {
namespace di {

// What the step hands back to the build.
struct DiOutcome {
  // Detected framework names, in detection order.
  std::vector<std::string> frameworks;
  // Edges newly inserted: what the graph's edge total gains.
  size_t edges = 0;
  // Edge writes that succeeded, updates of an existing edge included.
  size_t upserts = 0;
  // Records gathered from all scanners.
  size_t injections = 0;
  // Records whose consumer or injected type names no node.
  size_t unresolved = 0;
  // Records left without an edge because an end's name matched several
  // nodes equally near the record (one warning line counts them).
  size_t ambiguous = 0;
  // One line per skipped source file (not UTF-8, a failed search), failed
  // edge write or unusable write access.
  std::vector<std::string> warnings;
};

// The frameworks the manifests directly in `root` declare, in rule order
// ("spring" or "java_inject", "nestjs", "angular", "django", "fastapi",
// "flask", "aspnet", "laravel", "rails", "go_di" or "go_struct").
std::vector<std::string> detect_frameworks(const std::filesystem::path& root);

// Runs the scanners of `frameworks` in order over one walk of `root`;
// their records in order, and the run's warnings appended to `warnings`.
std::vector<DiInjection> scan_frameworks(const std::filesystem::path& root,
                                         const std::vector<std::string>& frameworks, uint64_t max_file_bytes,
                                         std::vector<std::string>& warnings);

// What a scan of the sources finds before the graph is consulted: the
// frameworks, their records and the scan's warnings. It reads files only,
// so it may run while the graph is still being built.
struct DiScan {
  std::vector<std::string> frameworks;
  std::vector<DiInjection> records;
  std::vector<std::string> warnings;
};

// Detects the frameworks of `root` and runs their scanners (nothing is
// scanned when none is detected).
DiScan scan_sources(const std::filesystem::path& root, uint64_t max_file_bytes);

// Places the edges of `scan` in the built graph: the outcome of the whole
// step, the scan's warnings first.
DiOutcome apply_scan(const Ostrel& graph, DiScan scan);

// Writes the `uses` edge of every record whose consumer and injected type
// both name a node, in one transaction. Names match a node's name or
// qualified name exactly, or a qualified name's tail after a "."
// (case-sensitive); among several nodes each end prefers the record's own
// file, then the record's language family, then the files the record's
// file imports, then a class-like node; a class of the record's file that
// does not hold the record's line gives way to the class that does (see
// NodeIndex). An end still ambiguous after that leaves the record without
// an edge, counted in `ambiguous` and one warning. A pseudo-owner
// ("<module>", "settings", "wire_injector", "Startup") that names no symbol
// is the record's file node. Fills edges, upserts, unresolved, ambiguous
// and warnings.
void insert_di_edges(const Ostrel& graph, const std::vector<DiInjection>& records, DiOutcome& outcome);

// The whole step over a built graph (nodes, edges and resolved calls
// stored); never fails, passing over what it cannot read or write.
DiOutcome resolve_di(const Ostrel& graph, const std::filesystem::path& root);

}  // namespace di

// The spellings the build pipeline uses.
using di::DiOutcome;
namespace di_resolver = di;

}  // namespace ostrel
