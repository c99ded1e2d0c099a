// Fuzz target of the git index reader: any bytes, read with either object
// id size, give an answer or none, the same each time, without reading
// outside them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "repo/git_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const size_t oid_size : {size_t{20}, size_t{32}}) {
    const auto marked = ostrel::git_facts::index_has_skipped_entries(bytes, oid_size);
    // The answer depends on the bytes alone.
    if (marked != ostrel::git_facts::index_has_skipped_entries(bytes, oid_size)) std::abort();
  }
  return 0;
}
