// Symbol addresses: the one symbol node an address names, as answers and
// refusals show it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace ostrel {

// One symbol node of the graph (level 3), named by a symbol address.
struct ResolvedSymbol {
  std::string id;
  std::string name;
  std::optional<std::string> qualified_name;
  std::string kind;  // the stored node-type text
  std::string file;  // empty when the node has no file
  uint64_t line = 0; // 0 when the node has no positive start line
};

// {"file", "id", "kind", "line", "name"[, "qualified_name"]}.
Json to_json(const ResolvedSymbol& symbol);

}  // namespace ostrel
