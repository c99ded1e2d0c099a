// Edge staging: imports and non-call references become edges, calls become
// pending calls for the resolution pass, builtin calls become declined sites.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ostrel {

// One call site awaiting resolution.
struct PendingCall {
  // Id of the calling node (the file id for top-level code).
  std::string caller_id;
  // The reference's target: the callee's last name segment.
  std::string callee;
  // "qualified_path" when written with a receiver, plus route metadata.
  std::map<std::string, std::string> metadata;
  uint32_t line = 0;
  uint32_t column = 0;
};

}  // namespace ostrel
