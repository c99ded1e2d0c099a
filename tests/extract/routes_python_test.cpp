/*
 * Checks the route references found in Python source, both from Django style URL entries and from
 * decorators on functions. Most tests run a snippet through extract_snippet, keep the references
 * marked route_registration and compare them in order as text lines. The last two tests compare
 * positions and call django_url_route and decorator_routes directly on parsed nodes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extract/routes.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::extract_snippet;

// A route registration as one line: caller, target, qualified path (or "-"),
// method, path and framework.
std::string describe(const ExternalReference& r) {
  // Gives a question mark for a missing key instead of throwing, so an incomplete registration
  // shows up as a readable mismatch in the compared line.
  auto meta = [&](const char* key) {
    auto it = r.metadata.find(key);
    return it == r.metadata.end() ? std::string("?") : it->second;
  };
  return r.caller + " " + r.target + " " + r.qualified_path.value_or("-") + " " + meta("http_method") +
         " " + meta("http_path") + " " + meta("framework");
}

// Other references may sit in the same list, so unmarked ones are skipped. The size of four leaves
// room for http_method, http_path, framework and route_registration only; a new metadata key fails
// here until the count is changed.
std::vector<std::string> routes(const FileExtraction& e) {
  std::vector<std::string> out;
  for (const auto& r : e.references) {
    if (!r.metadata.contains("route_registration")) continue;
    EXPECT_EQ(r.metadata.at("route_registration"), "true");
    EXPECT_EQ(r.metadata.size(), 4u);
    EXPECT_EQ(r.kind, EdgeType::Calls);
    out.push_back(describe(r));
  }
  return out;
}

// A snippet and the registrations its extraction holds, in order.
struct RouteCase {
  const char* source;
  std::vector<std::string> expected;
};

void expect_routes(const std::vector<RouteCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(routes(extract_snippet(Language::Python, c.source)), c.expected);
  }
}

// An entry needs a literal string first and a view second, both positional. An empty string still
// counts and leaves two spaces in the line. A view written as views.UserView.as_view() is recorded
// as UserView, without the as_view part.
TEST(PythonRoutes, UrlListEntries) {
  expect_routes({
      {"urlpatterns = [path(r\"users/<int:id>/\", views.UserView.as_view(), name=\"u\")]\n",
       {"<module> UserView views.UserView ANY users/<int:id>/ django"}},
      {"def urls():\n    return [path('a/', views.index)]\n",
       {"<module> index views.index ANY a/ django"}},
      {"urlpatterns = [re_path(r'^x$', index), url(\"old/\", v.show)]\n",
       {"<module> index - ANY ^x$ django", "<module> show v.show ANY old/ django"}},
      {"urlpatterns = [path(\"\", home)]\n", {"<module> home - ANY  django"}},
      // Keyword arguments and comments are not positional.
      {"path(name='n', route='x/')\n", {}},
      {"path('x/', # the view\n     name='n', view=home)\n", {}},
      {"path('x/')\n", {}},
      {"path(prefix, home)\n", {}},
      {"path('x/', include('app.urls'))\n", {}},
      {"path('x/', lambda r: r)\n", {}},
      {"api.path('x/', home)\n", {}},
      {"route('x/', home)\n", {}},
  });
}

// The first entry of methods wins and is put in upper case, so ["post", "get"] gives POST; without
// the list, route falls back to GET. A path built from an expression, or one without a leading
// slash such as login, yields nothing. Stacked decorators register one route each, in source
// order.
TEST(PythonRoutes, Decorators) {
  expect_routes({
      {"@app.route(\"/login\", methods=[\"post\", \"get\"])\ndef login():\n    pass\n",
       {"<module> login - POST /login flask_fastapi"}},
      {"@app.route('/a')\ndef a():\n    pass\n", {"<module> a - GET /a flask_fastapi"}},
      {"@app.route(\"login\")\ndef login():\n    pass\n", {}},
      {"@router.delete('/x')\nasync def remove():\n    pass\n",
       {"<module> remove - DELETE /x flask_fastapi"}},
      {"@app.get('/a')\n@app.post('/b', status_code=201)\n@cache\ndef h():\n    pass\n",
       {"<module> h - GET /a flask_fastapi", "<module> h - POST /b flask_fastapi"}},
      {"@bp.route(prefix + '/x')\ndef h():\n    pass\n", {}},
      {"@app.get('/a')\nclass C:\n    pass\n", {}},
      {"@property\ndef x(self):\n    pass\n", {}},
      {"@app.fetch('/a')\ndef h():\n    pass\n", {}},
      {"@get('/a')\ndef h():\n    pass\n", {}},
      // The enclosing name is the scope: a class body keeps it, a function sets it.
      {"class V:\n    @app.get('/v')\n    def show(self):\n        pass\n",
       {"<module> show - GET /v flask_fastapi"}},
      {"def setup(app):\n    @app.put('/in')\n    def inner():\n        pass\n",
       {"setup inner - PUT /in flask_fastapi"}},
  });
}

// A handler sharing a builtin's name is still the repository's handler: the
// registration stays a reference while the plain call moves to builtin_calls.
TEST(PythonRoutes, HandlersNamedLikeBuiltinsStay) {
  const FileExtraction e = extract_snippet(
      Language::Python, "@app.get('/items')\ndef list():\n    pass\nurls = [path('x/', len)]\nlen(x)\n");
  EXPECT_EQ(routes(e), (std::vector<std::string>{"<module> list - GET /items flask_fastapi",
                                                 "<module> len - ANY x/ django"}));
}

TEST(PythonRoutes, PositionsAndOrder) {
  const FileExtraction e = extract_snippet(
      Language::Python, "x = 1\n@app.get('/a')\ndef a():\n    pass\nurls = [path('b/', b)]\n");
  std::vector<const ExternalReference*> found;
  for (const auto& r : e.references) {
    if (r.metadata.contains("route_registration")) found.push_back(&r);
  }
  ASSERT_EQ(found.size(), 2u);
  // At the decorated definition and at the URL entry's call.
  EXPECT_EQ(found[0]->position, (SourcePosition{6, 2, 1}));
  // Offset 47 is the 39 characters of the first four lines plus the eight before the call on the
  // fifth. Line and column count from one.
  EXPECT_EQ(found[1]->position, (SourcePosition{47, 5, 9}));
}

TEST(PythonRoutes, RecognisersCalledDirectly) {
  auto p = testing::parse_snippet(Grammar::Python, "path('a/', v)\nf(1)\n");
  EXPECT_TRUE(django_url_route(testing::find_node(p.root(), "call", 0), p.source));
  EXPECT_FALSE(django_url_route(testing::find_node(p.root(), "call", 1), p.source));
  auto d = testing::parse_snippet(Grammar::Python, "@app.get('/a')\ndef h():\n    pass\n");
  // The scope name passed in becomes the caller, so main is expected although the snippet defines
  // no such function.
  const auto refs = decorator_routes(testing::find_node(d.root(), "decorated_definition"), d.source, "main");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].caller, "main");
  EXPECT_EQ(refs[0].target, "h");
}

}  // namespace
}  // namespace ostrel
