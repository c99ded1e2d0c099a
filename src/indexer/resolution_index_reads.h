// Test seam of the read of the resolution indexes (resolution_indexes.h).
#pragma once

#include <span>
#include <string_view>

namespace ostrel::indexer::detail {

// The node metadata keys index_symbols fetches with each symbol row.
std::span<const std::string_view> symbol_metadata_keys();

}  // namespace ostrel::indexer::detail
