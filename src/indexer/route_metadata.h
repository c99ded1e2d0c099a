// HTTP route registrations on the call graph: their handlers' pending calls
// are staged after a file's other references, and once calls are resolved
// each registration's route keys are copied onto the calls edges that leave
// the registering scope for a node named like the handler.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "extract/extraction.h"
#include "extract/parse.h"
#include "store/graph.h"
#include "repo/project_id.h"

namespace ostrel::indexer {

// A reference whose metadata has the key "route_registration".
bool is_route_registration(const ExternalReference& reference);

// A file's references in visiting order: the others first, route
// registrations last, each group in extraction order.
std::vector<const ExternalReference*> route_last_order(const std::vector<ExternalReference>& references);

// What a route registration hands the calls edges of its scope once calls
// are resolved: the registering node, the handler's name and the metadata.
struct RouteRegistration {
  std::string from_id;
  std::string handler;
  std::map<std::string, std::string> metadata;
};

// A file's route registrations in extraction order; needs no other file.
std::vector<RouteRegistration> route_registrations(const ParsedFile& file, const PathScope& scope);

// Sets the metadata of every calls edge from a registration's scope whose
// target id ends in "::" and the handler's name, or whose target node has
// that name (exactly, case-sensitively), to the registration's metadata. The number of row updates; 0 when the
// store's lock is poisoned or the updates could not be committed. Never
// fails: what could not be done is appended to `warnings` (one line for a
// lost transaction, one counted line for the updates that failed).
uint64_t apply_route_metadata(const Ostrel& store, const std::vector<RouteRegistration>& registrations,
                              std::vector<std::string>& warnings);

// The same for the registrations of these files, in order.
uint64_t apply_route_metadata(const Ostrel& store, const std::vector<ParsedFile>& files, const PathScope& scope,
                              std::vector<std::string>& warnings);

}  // namespace ostrel::indexer
