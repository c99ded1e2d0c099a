/*
 * Turns the route registrations of Spring, Express, Django and Python route decorators into
 * ExternalReference records. The entry points each take one syntax node (a class, a call or a
 * decorated definition) and return references from the registering scope to the handler, with the
 * HTTP method and, where one is known, the path as metadata. The helpers beside them pick path,
 * method and handler name out of the node. Matching goes by the names as written in the source,
 * with no types or imports resolved. No state is kept between calls.
 */
#include "extract/routes.h"

#include "util/text.h"

namespace ostrel {

// ---- Spring (Java) ---------------------------------------------------------

namespace {

std::string_view spring_unquote(std::string_view s) { return text::trim_chars(s, "\""); }

// The Java grammar gives an annotation without parentheses its own kind, so a bare `@GetMapping`
// would be missed if only "annotation" were tested.
bool spring_is_annotation(TSNode n) {
  return kind(n) == "annotation" || kind(n) == "marker_annotation";
}

// The annotation's name after its last '.' ("RequestMapping" for
// @org.springframework.web.bind.annotation.RequestMapping); empty without a name.
std::string_view spring_annotation_name(TSNode annotation, std::string_view source) {
  const TSNode name = field(annotation, "name");
  return is_null(name) ? std::string_view{} : text::after_last(node_view(name, source), '.');
}

// The value of the first `key = value` argument of the annotation with that key.
TSNode spring_annotation_argument(TSNode annotation, std::string_view source, std::string_view key) {
  const TSNode args = field(annotation, "arguments");
  // A marker annotation has no argument list. The null node returned here is also the answer for a
  // missing key, so callers need a single is_null test.
  if (is_null(args)) return TSNode{};
  const TSNode pair = first_child(args, [&](TSNode c) {
    if (kind(c) != "element_value_pair" || is_null(field(c, "value"))) return false;
    const TSNode k = field(c, "key");
    return !is_null(k) && node_view(k, source) == key;
  });
  return is_null(pair) ? pair : field(pair, "value");
}

// One method word per listed value: `RequestMethod.POST` and
// `{RequestMethod.GET, RequestMethod.POST}` alike; "ANY" when none is named.
std::vector<std::string> spring_request_methods(TSNode annotation, std::string_view source) {
  std::vector<std::string> methods;
  const auto add = [&](TSNode value) {
    std::string word = text::ascii_upper(text::trim(text::after_last(node_view(value, source), '.')));
    if (word.empty()) return;
    // The words keep the order they were written in. A repeated one is dropped, since
    // spring_routes makes one reference per word and would otherwise emit the same route twice.
    for (const std::string& m : methods) {
      if (m == word) return;
    }
    methods.push_back(std::move(word));
  };
  const TSNode value = spring_annotation_argument(annotation, source, "method");
  if (!is_null(value) && kind(value) == "element_value_array_initializer") {
    for_each_named_child(value, [&](TSNode element) {
      if (kind(element) != "comment" && kind(element) != "line_comment" &&
          kind(element) != "block_comment") {
        add(element);
      }
    });
  } else if (!is_null(value)) {
    add(value);
  }
  // Covers `@RequestMapping("/x")` as well as an empty `method = {}`. The result is never empty,
  // so a RequestMapping on a method yields at least one reference.
  if (methods.empty()) methods.push_back("ANY");
  return methods;
}

// The HTTP methods an annotation maps; empty for an annotation that maps none.
std::vector<std::string> spring_http_methods(TSNode annotation, std::string_view source) {
  static constexpr std::pair<std::string_view, std::string_view> kShortcuts[] = {
      {"GetMapping", "GET"},       {"PostMapping", "POST"},   {"PutMapping", "PUT"},
      {"DeleteMapping", "DELETE"}, {"PatchMapping", "PATCH"},
  };
  const std::string_view name = spring_annotation_name(annotation, source);
  if (name == "RequestMapping") return spring_request_methods(annotation, source);
  for (const auto& [annotation_text, method] : kShortcuts) {
    if (name == annotation_text) return {std::string(method)};
  }
  // The empty list is how spring_routes tells other annotations apart: for `@Override` its inner
  // loop runs zero times and nothing is recorded.
  return {};
}

// Prefix and method path joined by exactly one '/'; either alone as written.
std::string spring_join_path(std::string_view prefix, std::string_view path) {
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // The prefix has lost its trailing slashes by now, so a prefix of "/" counts as none and the
  // path keeps its own slashes: "/" and "/users" give "/users".
  if (prefix.empty()) return std::string(path);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A path made only of slashes adds nothing to the prefix: "/api/" and "/" give "/api".
  if (path.empty()) return std::string(prefix);
  // Both sides are bare at the seam here: "/api/" and "/users" have become "/api" and "users",
  // giving "/api/users".
  return std::string(prefix) + "/" + std::string(path);
}

// The class-level @RequestMapping path; empty when there is none.
std::string spring_class_prefix(TSNode class_decl, std::string_view source) {
  const TSNode modifiers = first_child_of_kind(class_decl, "modifiers");
  if (is_null(modifiers)) return {};
  // The optional separates "no RequestMapping seen yet" from "seen, but without a path". The
  // second case stores an empty string, which stops a later annotation from supplying the prefix.
  std::optional<std::string> prefix;
  for_each_child(modifiers, [&](TSNode a) {
    if (prefix || !spring_is_annotation(a)) return;
    if (spring_annotation_name(a, source) != "RequestMapping") return;
    prefix = spring_mapping_path(a, source).value_or("");
  });
  return prefix.value_or("");
}

}  // namespace

// Emits one reference per mapping annotation and HTTP method, so `@RequestMapping(method = {GET,
// POST})` on a method gives two that differ only in http_method. The class itself is the caller,
// and the handler is qualified as `Class.method`.
std::vector<ExternalReference> spring_routes(TSNode class_decl, std::string_view source,
                                             std::string_view class_name) {
  std::vector<ExternalReference> routes;
  const TSNode body = field(class_decl, "body");
  if (is_null(body)) return routes;
  const std::string prefix = spring_class_prefix(class_decl, source);
  // Only direct members of the body are visited; methods of a nested class are not reached from
  // the outer one.
  for_each_child(body, [&](TSNode method) {
    const TSNode name = field(method, "name");
    if (kind(method) != "method_declaration" || is_null(name)) return;
    const TSNode modifiers = first_child_of_kind(method, "modifiers");
    if (is_null(modifiers)) return;
    const std::string method_name = node_text(name, source);
    for_each_child(modifiers, [&](TSNode a) {
      if (!spring_is_annotation(a)) return;
      // Computed before it is known whether the annotation maps anything; for one that does not,
      // the path is simply dropped. With a class prefix "/api", `@GetMapping("/users")` gives
      // "/api/users", and a bare `@GetMapping` gives "/api".
      const std::string path = spring_join_path(prefix, spring_mapping_path(a, source).value_or(""));
      for (const std::string& http_method : spring_http_methods(a, source)) {
        // Designated initializers have to follow the order in which the struct declares its
        // members. The position is that of the whole method declaration, not of the annotation.
        routes.push_back({.caller = std::string(class_name),
                          .target = method_name,
                          .qualified_path = std::string(class_name) + "." + method_name,
                          .metadata = {{"http_path", path},
                                       {"http_method", http_method},
                                       {"route_registration", "true"},
                                       {"framework", "spring"}},
                          .position = node_position(method),
                          .kind = EdgeType::Calls});
      }
    });
  });
  return routes;
}

// The first argument that yields a literal wins. No value means that no argument gave a path,
// while `@GetMapping("")` gives an empty string; spring_class_prefix and spring_routes treat both
// as an empty path.
std::optional<std::string> spring_mapping_path(TSNode annotation, std::string_view source) {
  const TSNode args = field(annotation, "arguments");
  if (is_null(args)) return std::nullopt;
  std::optional<std::string> path;
  for_each_child(args, [&](TSNode c) {
    if (path) return;
    // A lone string is Java's shorthand for `value = "..."`.
    if (kind(c) == "string_literal") {
      path = std::string(spring_unquote(node_view(c, source)));
      return;
    }
    if (kind(c) != "element_value_pair") return;
    const TSNode key = field(c, "key");
    const TSNode value = field(c, "value");
    if (is_null(key) || is_null(value)) return;
    // Spring treats `path` and `value` as aliases. Other keys, such as `produces`, hold strings
    // that are not paths and must not be picked up.
    if (node_view(key, source) != "path" && node_view(key, source) != "value") return;
    // An array of paths gives its first path.
    const TSNode literal =
        kind(value) == "string_literal" ? value : first_child_of_kind(value, "string_literal");
    if (!is_null(literal)) path = std::string(spring_unquote(node_view(literal, source)));
  });
  return path;
}

// ---- Express (TypeScript, JavaScript) --------------------------------------

namespace {

// The HTTP method of a router call `object.property(...)`; empty when the
// call registers no route.
std::string_view express_method(std::string_view object, std::string_view property) {
  // The receiver's whole text must equal one of these names. `get` and `delete` are common on maps
  // and caches too, so without this test `cache.get("k", fallback)` would count as a route.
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
    // The empty target makes express_routes skip the argument.
    return {};
  }
  // The last dot splits the name: `auth.required()` was reduced to `auth.required` above, giving
  // target `required` and the full text as qualified path. A factory without a dot, such as
  // `cors()`, gives just the target.
  const size_t dot = written.rfind('.');
  if (dot == std::string_view::npos) return {std::string(written), std::nullopt};
  return {std::string(written.substr(dot + 1)), std::string(written)};
}

}  // namespace

// Middleware counts as a handler: `app.get("/x", auth.required(), users.list)` gives two
// references, to `required` and `list`, with the same path and method.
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

  // Punctuation is left out so that indexes count real arguments. Comments may stay in the list,
  // as neither the path search nor express_handler accepts them.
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
      if (!is_null(first)) path = text::trim_chars(node_view(first, source), "\"'");
    } else if (is_named_kind(a, "string") || is_named_kind(a, "template_string")) {
      // Substitutions in a template string are not evaluated; their `${...}` text stays in the
      // path.
      path = text::trim_chars(node_view(a, source), "\"'`");
    } else {
      continue;
    }
    // Being 1-based, this is also the index of the argument after the path. `app.get("/x", auth,
    // show)` sets 1, so handlers are read from arguments[1]; `app.use(auth)` leaves 0, so they are
    // read from the start.
    path_index = i + 1;
  }

  std::map<std::string, std::string> metadata{{"http_method", std::string(method)},
                                              {"route_registration", "true"}};
  // For a registration without a path the key is absent rather than empty.
  if (!path.empty()) metadata["http_path"] = path;

  std::vector<ExternalReference> refs;
  for (size_t i = path_index; i < arguments.size(); ++i) {
    auto [target, qualified] = express_handler(arguments[i], source);
    if (target.empty()) continue;
    ExternalReference r;
    r.caller = std::string(scope);
    r.target = std::move(target);
    r.qualified_path = std::move(qualified);
    // Copied, not moved, because later handlers of the same call need it too.
    r.metadata = metadata;
    r.position = node_position(arguments[i]);
    r.kind = EdgeType::Calls;
    refs.push_back(std::move(r));
  }
  return refs;
}

// ---- Django URL lists (Python) ---------------------------------------------

namespace {

// Plain ranges avoid the locale dependence of std::isalpha and its undefined behaviour for
// negative char values.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The positional arguments of a Python call: no keywords, comments or punctuation.
std::vector<TSNode> positional_arguments(TSNode args) {
  // Source order is kept, which django_url_route relies on: index 0 is the route, index 1 the
  // view.
  std::vector<TSNode> out;
  for_each_child(args, [&](TSNode c) {
    const std::string_view k = kind(c);
    if (k == "keyword_argument" || k == "comment" || k == "(" || k == ")" || k == ",") return;
    out.push_back(c);
  });
  return out;
}

// The view a URL entry routes to: `views.index`, `index` or
// `views.UserView.as_view()`; target and qualified path.
std::optional<std::pair<std::string, std::optional<std::string>>> django_handler(
    TSNode view, std::string_view source) {
  std::string_view written;
  if (is_named_kind(view, "call")) {
    constexpr std::string_view kAsView = ".as_view";
    const TSNode fn = field(view, "function");
    if (is_null(fn)) return std::nullopt;
    written = node_view(fn, source);
    // Among calls, only `.as_view()` names a view. Others, such as `include("shop.urls")`, give no
    // handler and so no route.
    if (!written.ends_with(kAsView)) return std::nullopt;
    written.remove_suffix(kAsView.size());
  } else if (is_named_kind(view, "attribute") || is_named_kind(view, "identifier")) {
    written = node_view(view, source);
  } else {
    return std::nullopt;
  }
  const std::string_view target = text::after_last(written, '.');
  if (target.empty()) return std::nullopt;
  std::optional<std::string> qualified;
  // A bare name adds nothing beyond the target. `views.UserView.as_view()` gives target `UserView`
  // and qualified path `views.UserView`; `UserView.as_view()` is a call, so it gets a qualified
  // path even without a dot.
  if (!is_named_kind(view, "identifier")) qualified = std::string(written);
  return std::make_pair(std::string(target), std::move(qualified));
}

}  // namespace

std::optional<ExternalReference> django_url_route(TSNode call, std::string_view source) {
  const TSNode fn = field(call, "function");
  // Only a bare function name counts, so a call through an attribute, such as `os.path.join(...)`,
  // ends here.
  if (!is_named_kind(fn, "identifier")) return std::nullopt;
  const std::string_view name = node_view(fn, source);
  if (name != "path" && name != "re_path" && name != "url") return std::nullopt;
  const TSNode args = field(call, "arguments");
  if (is_null(args)) return std::nullopt;
  const std::vector<TSNode> positional = positional_arguments(args);
  // `path` and `url` are ordinary names, so the shape of the call has to confirm a URL entry: a
  // string literal first, then the view that django_handler checks.
  if (positional.size() < 2 || !is_named_kind(positional[0], "string")) return std::nullopt;

  // String prefixes go before the quotes are trimmed, as they stand in front of the opening quote,
  // which also ends the loop: `r"^users/$"` becomes `"^users/$"` and then `^users/$`. Regular
  // expressions are stored as written, and no leading '/' is added.
  std::string_view route = node_view(positional[0], source);
  while (!route.empty() && is_ascii_letter(route.front())) route.remove_prefix(1);
  auto handler = django_handler(positional[1], source);
  if (!handler) return std::nullopt;

  ExternalReference ref;
  ref.caller = std::string(kModuleScope);
  ref.target = std::move(handler->first);
  ref.qualified_path = std::move(handler->second);
  // A URL entry names no HTTP method, hence "ANY".
  ref.metadata = {{"route_registration", "true"},
                  {"http_path", std::string(text::trim_chars(route, "\'\""))},
                  {"http_method", "ANY"},
                  {"framework", "django"}};
  ref.position = node_position(call);
  ref.kind = EdgeType::Calls;
  return ref;
}

// ---- Route decorators (Python) ---------------------------------------------

namespace {

bool is_route_decorator_verb(std::string_view a) {
  static constexpr std::string_view kVerbs[] = {"get",  "post", "put",     "delete",
                                                "patch", "head", "options", "route"};
  for (std::string_view v : kVerbs) {
    if (a == v) return true;
  }
  return false;
}

// Path and method of one `@app.get("/x")` or `@app.route("/x", methods=[...])`
// decorator; nothing for other decorators and for paths not starting with '/'.
std::optional<std::pair<std::string, std::string>> decorator_route(TSNode decorator,
                                                                   std::string_view source) {
  // A decorator that is not called, such as `@property`, has no call child.
  const TSNode call = first_child_of_kind(decorator, "call");
  if (is_null(call)) return std::nullopt;
  const TSNode fn = field(call, "function");
  if (!is_named_kind(fn, "attribute")) return std::nullopt;
  const TSNode attr = field(fn, "attribute");
  const TSNode args = field(call, "arguments");
  if (is_null(attr) || is_null(args)) return std::nullopt;
  const std::string_view verb = node_view(attr, source);
  if (!is_route_decorator_verb(verb)) return std::nullopt;

  std::string path;
  std::optional<std::string> methods;
  for_each_child(args, [&](TSNode arg) {
    if (is_named_kind(arg, "keyword_argument")) {
      const TSNode key = field(arg, "name");
      const TSNode value = field(arg, "value");
      if (is_null(key) || node_view(key, source) != "methods" || !is_named_kind(value, "list")) return;
      const TSNode first = first_child_of_kind(value, "string");
      // Only the first listed method is kept, since one decorator yields one route:
      // `methods=["post", "get"]` gives "POST".
      if (!is_null(first)) methods = text::ascii_upper(text::trim_chars(node_view(first, source), "\'\""));
    } else if (is_named_kind(arg, "string") && path.empty()) {
      path = std::string(text::trim_chars(node_view(arg, source), "\'\""));
    }
  });
  // The object before the verb is not examined, so this test is what keeps out lookalikes such as
  // `@cache.get("key")`. It also rejects a decorator without a string argument, whose path is
  // still empty.
  if (!path.starts_with('/')) return std::nullopt;
  // `methods` matters for `route` alone; for the other verbs the name decides, so `@app.get("/x")`
  // gives "GET".
  std::string method = verb == "route" ? methods.value_or(default_http_method()) : text::ascii_upper(verb);
  return std::make_pair(std::move(path), std::move(method));
}

}  // namespace

std::vector<ExternalReference> decorator_routes(TSNode decorated, std::string_view source,
                                                std::string_view scope) {
  // Starts as a null node and stays so when the decorators sit on a class, in which case no routes
  // are returned.
  TSNode def{};
  for_each_child(decorated, [&](TSNode c) {
    if (is_named_kind(c, "function_definition")) def = c;
  });
  const TSNode name = is_null(def) ? TSNode{} : field(def, "name");
  if (is_null(name)) return {};
  const std::string handler = node_text(name, source);

  std::vector<ExternalReference> routes;
  // Stacked decorators each add their own route to the same handler: `@app.get("/a")` over
  // `@app.post("/b")` gives two references. Decorators that register nothing are passed over.
  for_each_child(decorated, [&](TSNode decorator) {
    if (!is_named_kind(decorator, "decorator")) return;
    auto route = decorator_route(decorator, source);
    if (!route) return;
    ExternalReference ref;
    ref.caller = std::string(scope);
    ref.target = handler;
    ref.metadata = {{"route_registration", "true"},
                    {"http_path", std::move(route->first)},
                    {"http_method", std::move(route->second)},
                    {"framework", "flask_fastapi"}};
    // The position is that of the whole decorated definition, so routes from stacked decorators
    // share it.
    ref.position = node_position(decorated);
    ref.kind = EdgeType::Calls;
    routes.push_back(std::move(ref));
  });
  return routes;
}

}  // namespace ostrel
