/*
 * Checks how Spring mapping annotations in Java source become route references. spring_routes
 * takes a class node, joins the class path with the path of each mapped method and yields one
 * reference per HTTP method. routes_of checks the fields the routes share and reduces the rest to
 * text for the table tests, while spring_mapping_path is tested alone on a single annotation.
 */
#include <gtest/gtest.h>

#include "extract/routes.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::find_node;
using testing::parse_snippet;

// The routes of the snippet's first class, as "METHOD path target" lines.
std::vector<std::string> routes_of(std::string_view source) {
  auto p = parse_snippet(Grammar::Java, source);
  const TSNode cls = find_node(p.root(), "class_declaration");
  EXPECT_FALSE(is_null(cls)) << source;
  std::vector<std::string> lines;
  for (const auto& r : spring_routes(cls, p.source, "C")) {
    EXPECT_EQ(r.caller, "C");
    // The snippets' classes are named C and C is also the scope passed in, so a handler list must
    // come back as C.list.
    EXPECT_EQ(r.qualified_path, "C." + r.target);
    EXPECT_EQ(r.kind, EdgeType::Calls);
    EXPECT_EQ(r.metadata.size(), 4u);
    EXPECT_EQ(r.metadata.at("route_registration"), "true");
    EXPECT_EQ(r.metadata.at("framework"), "spring");
    // at() requires http_path even for a mapping without a path; the value is then empty and
    // leaves two spaces, as in the PATCH row.
    lines.push_back(r.metadata.at("http_method") + " " + r.metadata.at("http_path") + " " + r.target);
  }
  return lines;
}

TEST(SpringRoutes, JoinsClassPrefixAndMethodPath) {
  struct Case {
    const char* source;
    std::vector<std::string> routes;
  };
  // With a class prefix the parts meet at exactly one slash: /api/ and /users give /api/users, /q
  // and r give /q/r. A method path that is missing or only slashes leaves /api alone. Without a
  // prefix the method path stays as written, so users gains no leading slash and /x/ keeps its
  // last one.
  const Case cases[] = {
      {"@RequestMapping(\"/api/\") class C { @GetMapping(\"/users\") void list() {} }", {"GET /api/users list"}},
      {"@RequestMapping(\"/api\") class C { @GetMapping void all() {} }", {"GET /api all"}},
      {"@RequestMapping(\"/api\") class C { @DeleteMapping(\"//\") void gone() {} }", {"DELETE /api gone"}},
      {"class C { @PostMapping(\"users\") void add() {} }", {"POST users add"}},
      {"class C { @PutMapping(\"/x/\") void put() {} }", {"PUT /x/ put"}},
      {"class C { @PatchMapping void patch() {} }", {"PATCH  patch"}},
      {"@RequestMapping class C { @GetMapping(\"/a\") void a() {} }", {"GET /a a"}},
      {"@Controller @RequestMapping(path = \"/v1\") public class C { @GetMapping(value = \"/a\") public void a() {} }",
       {"GET /v1/a a"}},
      {"@org.springframework.web.bind.annotation.RequestMapping(\"/q\") class C {"
       " @org.springframework.web.bind.annotation.GetMapping(\"r\") void r() {} }",
       {"GET /q/r r"}},
      // An array of paths gives its first path.
      {"class C { @GetMapping(path = {\"/a\", \"/b\"}) void m() {} }", {"GET /a m"}},
      {"class C { @GetMapping(produces = \"json\", value = \"/p\") void m() {} }", {"GET /p m"}},
      {"class C { @GetMapping(\"/a\") @PostMapping(\"/b\") void both() {} }", {"GET /a both", "POST /b both"}},
      {"class C { @Override public String toString() { return \"\"; } void plain() {} }", {}},
      {"interface I { @GetMapping(\"/i\") void m(); } class C {}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(routes_of(c.source), c.routes) << c.source;
}

TEST(SpringRoutes, RequestMappingMethods) {
  struct Case {
    const char* source;
    std::vector<std::string> routes;
  };
  // The last part of the constant names the method, with or without RequestMethod in front, and is
  // put in upper case. A missing or empty list means ANY, and repeats collapse, so GET listed
  // twice registers once.
  const Case cases[] = {
      {"class C { @RequestMapping(value = \"/x\", method = RequestMethod.POST) void m() {} }", {"POST /x m"}},
      {"class C { @RequestMapping(\"/x\") void m() {} }", {"ANY /x m"}},
      {"class C { @RequestMapping(method = GET, path = \"/s\") void m() {} }", {"GET /s m"}},
      {"class C { @RequestMapping(value = \"/x\", method = RequestMethod.delete) void m() {} }", {"DELETE /x m"}},
      // A list of methods registers each of them.
      {"class C { @RequestMapping(value = \"/x\", method = {RequestMethod.GET, RequestMethod.POST}) void m() {} }",
       {"GET /x m", "POST /x m"}},
      {"class C { @RequestMapping(value = \"/x\", method = {RequestMethod.GET, /* read */ RequestMethod.GET}) void m() {} }",
       {"GET /x m"}},
      {"class C { @RequestMapping(value = \"/x\", method = {}) void m() {} }", {"ANY /x m"}},
  };
  for (const auto& c : cases) EXPECT_EQ(routes_of(c.source), c.routes) << c.source;
}

TEST(SpringRoutes, PositionedAtTheMethod) {
  auto p = parse_snippet(Grammar::Java, "class C {\n  @GetMapping(\"/a\")\n  void a() {}\n}\n");
  const auto routes = spring_routes(find_node(p.root(), "class_declaration"), p.source, "C");
  ASSERT_EQ(routes.size(), 1u);
  // Ten characters for the first line with its newline plus two spaces make 12. That is the
  // annotation, since a Java method declaration begins with its modifiers.
  EXPECT_EQ(routes[0].position, (SourcePosition{12, 2, 3}));
}

TEST(SpringMappingPath, FirstPathArgument) {
  struct Case {
    const char* annotation;
    std::optional<std::string> path;
  };
  // An empty string is a path that was given, so it must stay distinct from nullopt.
  const Case cases[] = {
      {"@GetMapping", std::nullopt},
      {"@GetMapping()", std::nullopt},
      {"@GetMapping(\"/a\")", "/a"},
      {"@GetMapping(value = \"/v\")", "/v"},
      {"@GetMapping(path = {\"/p\", \"/q\"})", "/p"},
      {"@GetMapping(name = \"n\")", std::nullopt},
      {"@GetMapping(value = PATH)", std::nullopt},
      {"@GetMapping(name = \"n\", path = \"/late\")", "/late"},
      {"@GetMapping(\"\")", ""},
  };
  for (const auto& c : cases) {
    const std::string source = std::string("class C { ") + c.annotation + " void m() {} }";
    auto p = parse_snippet(Grammar::Java, source);
    TSNode a = find_node(p.root(), "annotation");
    // The Java grammar has a separate node type for an annotation without parentheses, so the bare
    // @GetMapping row needs this second lookup.
    if (is_null(a)) a = find_node(p.root(), "marker_annotation");
    ASSERT_FALSE(is_null(a)) << source;
    EXPECT_EQ(spring_mapping_path(a, p.source), c.path) << source;
  }
}

}  // namespace
}  // namespace ostrel
