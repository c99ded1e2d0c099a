// HTTP route registrations: annotations, decorators, URL-list entries and
// router calls that connect a path to a handler, recorded as Calls references
// whose metadata carries the route.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extraction.h"

namespace ostrel {

// Spring mapping annotations on the methods of a Java class declaration.
std::vector<ExternalReference> spring_routes(TSNode class_decl, std::string_view source,
                                             std::string_view class_name);
// The path argument of a mapping annotation, if it has one.
std::optional<std::string> spring_mapping_path(TSNode annotation, std::string_view source);

// Express-style `app.get("/x", handler)` calls (TypeScript, JavaScript).
std::vector<ExternalReference> express_routes(TSNode call, std::string_view source,
                                              std::string_view scope);

// A Django `path("x/", view)` entry of a URL list (Python).
std::optional<ExternalReference> django_url_route(TSNode call, std::string_view source);

// Route decorators (`@app.get("/x")`) on a decorated definition (Python).
std::vector<ExternalReference> decorator_routes(TSNode decorated, std::string_view source,
                                                std::string_view scope);

}  // namespace ostrel
