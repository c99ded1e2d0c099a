// HTTP route registrations on the call graph: their handlers' pending calls
// are staged after a file's other references, and once calls are resolved
// each registration's route keys are copied onto the calls edges that leave
// the registering scope for a node named like the handler.
#pragma once

#include <cstdint>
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

// Sets the metadata of every calls edge from a registration's scope whose
// target id ends in "::" and the handler's name, or whose target node has
// that name (exactly, case-sensitively), to the registration's metadata. The number of row updates; 0 when the
// store's lock is poisoned or the updates could not be committed. Never
// fails: what could not be done is appended to `warnings` (one line for a
// lost transaction, one counted line for the updates that failed).
uint64_t apply_route_metadata(const Ostrel& store, const std::vector<ParsedFile>& files, const PathScope& scope,
                              std::vector<std::string>& warnings);

}  // namespace ostrel::indexer
