#include "extract/routes.h"

namespace ostrel {

// ---- Spring (Java) ---------------------------------------------------------

std::vector<ExternalReference> spring_routes(TSNode, std::string_view, std::string_view) {
  return {};
}

std::optional<std::string> spring_mapping_path(TSNode, std::string_view) { return std::nullopt; }

// ---- Express (TypeScript, JavaScript) --------------------------------------

std::vector<ExternalReference> express_routes(TSNode, std::string_view, std::string_view) {
  return {};
}

// ---- Django URL lists (Python) ---------------------------------------------

std::optional<ExternalReference> django_url_route(TSNode, std::string_view) { return std::nullopt; }

// ---- Route decorators (Python) ---------------------------------------------

std::vector<ExternalReference> decorator_routes(TSNode, std::string_view, std::string_view) {
  return {};
}

}  // namespace ostrel
