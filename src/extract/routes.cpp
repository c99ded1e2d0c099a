#include "extract/routes.h"

namespace ostrel {

// ---- Spring (Java) ---------------------------------------------------------

std::vector<ExternalReference> spring_routes(TSNode, std::string_view, std::string_view) {
  return {};
}

std::optional<std::string> spring_mapping_path(TSNode, std::string_view) { return std::nullopt; }

// ---- Express (TypeScript, JavaScript) --------------------------------------

namespace {

// `s` without any of the listed quote characters at either end.
std::string_view express_unquote(std::string_view s, std::string_view quotes) {
  const size_t b = s.find_first_not_of(quotes);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(quotes) - b + 1);
}

// The HTTP method of a router call `object.property(...)`; empty when the
// call registers no route.
std::string_view express_method(std::string_view object, std::string_view property) {
  static constexpr std::string_view kRouters[] = {"app", "route", "router", "server", "express"};
  static constexpr std::pair<std::string_view, std::string_view> kVerbs[] = {
      {"get", "GET"},         {"post", "POST"}, {"put", "PUT"},   {"delete", "DELETE"},
      {"patch", "PATCH"},     {"options", "OPTIONS"}, {"head", "HEAD"}, {"all", "ANY"},
      {"use", "ANY"}};
  bool router = false;
  for (std::string_view r : kRouters) router = router || object == r;
  if (!router) return {};
  for (const auto& [verb, method] : kVerbs) {
    if (property == verb) return method;
  }
  return {};
}

// Target and qualified path of a handler argument; an empty target for
// arguments that name no handler (inline functions, objects, strings).
std::pair<std::string, std::optional<std::string>> express_handler(TSNode arg,
                                                                   std::string_view source) {
  std::string_view written;
  if (is_named_kind(arg, "identifier")) return {node_text(arg, source), std::nullopt};
  if (is_named_kind(arg, "member_expression")) {
    written = node_view(arg, source);
  } else if (is_named_kind(arg, "call_expression") && !is_null(field(arg, "function"))) {
    // A middleware factory such as auth.required() or express.json().
    written = node_view(field(arg, "function"), source);
  } else {
    return {};
  }
  const size_t dot = written.rfind('.');
  if (dot == std::string_view::npos) return {std::string(written), std::nullopt};
  return {std::string(written.substr(dot + 1)), std::string(written)};
}

}  // namespace

std::vector<ExternalReference> express_routes(TSNode call, std::string_view source,
                                              std::string_view scope) {
  const TSNode fn = field(call, "function");
  if (!is_named_kind(fn, "member_expression")) return {};
  const TSNode object = field(fn, "object");
  const TSNode property = field(fn, "property");
  if (is_null(object) || is_null(property)) return {};
  const std::string_view method =
      express_method(node_view(object, source), node_view(property, source));
  const TSNode args = field(call, "arguments");
  if (method.empty() || is_null(args)) return {};

  std::vector<TSNode> arguments;
  for_each_child(args, [&](TSNode c) {
    const std::string_view k = kind(c);
    if (k != "(" && k != ")" && k != ",") arguments.push_back(c);
  });

  // The path: the first array, string or template string met while no path
  // is known; an array (or an empty string) still marks the path argument.
  std::string path;
  size_t path_index = 0;  // 1-based; 0 when no argument gave the path
  for (size_t i = 0; i < arguments.size() && path.empty(); ++i) {
    const TSNode a = arguments[i];
    if (is_named_kind(a, "array")) {
      const TSNode first = first_child_of_kind(a, "string");
      if (!is_null(first)) path = express_unquote(node_view(first, source), "\"'");
    } else if (is_named_kind(a, "string") || is_named_kind(a, "template_string")) {
      path = express_unquote(node_view(a, source), "\"'`");
    } else {
      continue;
    }
    path_index = i + 1;
  }

  std::map<std::string, std::string> metadata{{"http_method", std::string(method)},
                                              {"route_registration", "true"}};
  if (!path.empty()) metadata["http_path"] = path;

  std::vector<ExternalReference> refs;
  for (size_t i = path_index; i < arguments.size(); ++i) {
    auto [target, qualified] = express_handler(arguments[i], source);
    if (target.empty()) continue;
    ExternalReference r;
    r.caller = std::string(scope);
    r.target = std::move(target);
    r.qualified_path = std::move(qualified);
    r.metadata = metadata;
    r.position = node_position(arguments[i]);
    r.kind = EdgeType::Calls;
    refs.push_back(std::move(r));
  }
  return refs;
}

// ---- Django URL lists (Python) ---------------------------------------------

std::optional<ExternalReference> django_url_route(TSNode, std::string_view) { return std::nullopt; }

// ---- Route decorators (Python) ---------------------------------------------

std::vector<ExternalReference> decorator_routes(TSNode, std::string_view, std::string_view) {
  return {};
}

}  // namespace ostrel
