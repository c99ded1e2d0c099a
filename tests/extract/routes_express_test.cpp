/*
 * Checks how a single JavaScript or TypeScript call expression turns into Express route
 * references. Each snippet is parsed, its call node goes straight to express_routes with a caller
 * name, and the references that come back are compared. The table test flattens them to text and
 * so leaves out caller, kind and position, which the second test compares field by field.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/routes.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using ::testing::ElementsAreArray;
using testing::find_node;
using testing::parse_snippet;

// "GET /items list q=controller.list" per registration: method, path ("-"
// when absent), target and qualified path.
std::vector<std::string> route_lines(const std::vector<ExternalReference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) {
    const auto path = r.metadata.find("http_path");
    // at() throws when http_method is missing, so a reference must carry a method, while the path
    // is optional.
    std::string line = r.metadata.at("http_method") + " " +
                       (path == r.metadata.end() ? "-" : path->second) + " " + r.target;
    if (r.qualified_path) line += " q=" + *r.qualified_path;
    out.push_back(std::move(line));
  }
  return out;
}

TEST(ExpressRoutes, RegistrationsOfOneCall) {
  struct Case {
    const char* source;
    std::vector<std::string> routes;
  };
  // Handlers get a line apiece, so auth and getUser in the first row yield two. Function literals,
  // objects, strings and numbers yield none, and a handler placed before the path string is
  // dropped, as h is in the '/late' row.
  const Case cases[] = {
      {"router.get('/users/:id', auth, getUser);", {"GET /users/:id auth", "GET /users/:id getUser"}},
      {"router.get('/items', auth, controller.list);",
       {"GET /items auth", "GET /items list q=controller.list"}},
      {"app.get('/x', (req, res) => {});", {}},
      {"app.use(express.json());", {"ANY - json q=express.json"}},
      {"app.use(middleware);", {"ANY - middleware"}},
      {"server.post(\"/login\", auth.required(), login);",
       {"POST /login required q=auth.required", "POST /login login"}},
      {"route.put(`/t/${id}`, h);", {"PUT /t/${id} h"}},
      {"express.all('/any', h);", {"ANY /any h"}},
      {"app.delete('/d', h); ", {"DELETE /d h"}},
      {"app.patch('/p', h);", {"PATCH /p h"}},
      {"app.options('/o', h);", {"OPTIONS /o h"}},
      {"app.head('/h', h);", {"HEAD /h h"}},
      {"app.get(['/a', \"/b\"], h);", {"GET /a h"}},
      // An array without a string marks the path argument but gives no path,
      // so a later string still sets both.
      {"app.get([], '/x', h);", {"GET /x h"}},
      {"app.get([prefix], h);", {"GET - h"}},
      {"app.get('', h);", {"GET - h"}},
      {"app.get(h, '/late', g);", {"GET /late g"}},
      {"app.get('/x', makeHandler(), { a: 1 }, 'text', 42);", {"GET /x makeHandler"}},
      {"this.app.get('/x', h);", {}},
      {"api.get('/x', h);", {}},
      {"app.listen(3000, onListen);", {}},
      {"app['get']('/x', h);", {}},
      {"get('/x', h);", {}},
  };
  for (const auto& c : cases) {
    auto p = parse_snippet(Grammar::JavaScript, c.source);
    TSNode call = find_node(p.root(), "call_expression");
    ASSERT_FALSE(is_null(call)) << c.source;
    // The matcher checks count and order, so an empty list demands that the call registers
    // nothing.
    EXPECT_THAT(route_lines(express_routes(call, p.source, "<module>")), ElementsAreArray(c.routes))
        << c.source;
  }
}

TEST(ExpressRoutes, RegistrationCarriesScopeMetadataAndArgumentPosition) {
  auto p = parse_snippet(Grammar::TypeScript, "router.get('/u',\n  auth);");
  const auto refs = express_routes(find_node(p.root(), "call_expression"), p.source, "setup");
  ASSERT_EQ(refs.size(), 1u);
  const ExternalReference& r = refs[0];
  EXPECT_EQ(r.caller, "setup");
  EXPECT_EQ(r.kind, EdgeType::Calls);
  EXPECT_EQ(r.position, (SourcePosition{19, 2, 3}));
  const std::map<std::string, std::string> expected{
      {"http_method", "GET"}, {"http_path", "/u"}, {"route_registration", "true"}};
  EXPECT_EQ(r.metadata, expected);
}

}  // namespace
}  // namespace ostrel
