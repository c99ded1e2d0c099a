/*
 * Answers every call with a fixed or copied value and touches neither the database nor the
 * resolvers: import statistics are default-constructed, a merge reports no existing edge, and
 * merged metadata is an empty JSON object.
 */
#include "resolve/import_pass.h"

namespace ostrel::module_resolver {

// Not built yet: no import edge is resolved.
Expected<ImportResolutionStats, OstrelError> resolve_module_imports(sqlite::Connection&, const std::filesystem::path&,
                                                                    const ResolverSet&) {
  return ImportResolutionStats{};
}

// Differently spelled paths stay different.
std::string normalize_path(std::string_view path) { return std::string(path); }

sqlite::Result<MergeOutcome> merge_into_existing(sqlite::Connection&, const ImportEdgeRow&, std::string_view, bool) {
  return MergeOutcome::NoExistingEdge;
}

std::string merge_import_metadata(const std::optional<std::string>&, const std::optional<std::string>&,
                                  std::optional<int64_t>) {
  return "{}";
}

}  // namespace ostrel::module_resolver
