// The published input schemas: their exact form, and the nullable rewrite.
#include <gtest/gtest.h>

#include <tuple>

#include "mcp/tools/registry.h"
#include "mcp/schema.h"

namespace ostrel::mcp {
namespace {

// The tuple is passed only so that its element types can be deduced; the schemas come out in the
// tuple's order.
template <class... Rs>
std::vector<Json> schemas_of(std::tuple<Rs...>) {
  return {input_schema<Rs>()...};
}

// A request type added to AllRequests is checked by EveryRecordFollowsTheForm without a change
// here.
std::vector<Json> all_schemas() { return schemas_of(AllRequests{}); }

TEST(InputSchema, SymbolRequestExactly) {
  // Only `symbol` is required, since `depth` is nullable with a null default. The symbol's
  // description is read from its record spec, so rewording it does not break this test, but the
  // limit sentence added after it is pinned.
  const Json expected = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"properties",
       {{"depth",
         {{"default", nullptr},
          {"description", "How many hops to traverse (default 1)."},
          {"format", "uint"},
          {"minimum", 0},
          {"nullable", true},
          {"type", "integer"}}},
        {"symbol",
         {{"description", std::string(record_spec<SymbolRequest>().info.fields[0].description) +
                              "\n\nLimit: 4096 characters."},
          {"maxLength", 4096},
          {"type", "string"}}}}},
      {"required", {"symbol"}},
      {"title", "SymbolRequest"},
      {"type", "object"},
  };
  EXPECT_EQ(input_schema<SymbolRequest>(), expected);
}

TEST(InputSchema, RecordShapes) {
  // A request without fields publishes neither "properties" nor "required", which leaves these
  // four keys.
  const Json commit_mix = input_schema<CommitMixRequest>();
  EXPECT_EQ(commit_mix.size(), 4u);
  for (const char* key : {"$schema", "description", "title", "type"}) EXPECT_TRUE(commit_mix.contains(key)) << key;

  // When every field is optional, "required" is left out instead of being published as an empty
  // list.
  for (const Json& s : {input_schema<ThreatModelRequest>(), input_schema<HotspotsRequest>(),
                        input_schema<CodeMapRequest>()}) {
    EXPECT_TRUE(s.contains("properties"));
    EXPECT_FALSE(s.contains("required")) << s["title"];
  }
  EXPECT_EQ(input_schema<CallChainRequest>()["required"], Json({"from", "to"}));
  EXPECT_EQ(input_schema<DependencyRequest>()["properties"]["transitive"]["default"], true);
  EXPECT_EQ(input_schema<CodeMapRequest>()["properties"]["include_history"]["default"], true);
  EXPECT_EQ(input_schema<SearchRequest>()["properties"]["kind"]["default"], "");

  const Json query = input_schema<ComposedQueryRequest>();
  EXPECT_EQ(query["additionalProperties"], false);
  EXPECT_FALSE(query.contains("required"));
  // The expected default is worked out from a default GraphQuery, so it follows a change to that
  // struct's defaults.
  EXPECT_EQ(query["properties"]["query"]["default"], to_json(graph_query::GraphQuery{}));
  EXPECT_EQ(query["properties"]["query"]["$ref"], "#/$defs/GraphQuery");
  // A nested type added to or dropped from the query changes this count.
  EXPECT_EQ(query["$defs"].size(), 17u);
  EXPECT_EQ(query["properties"]["explain_only"]["default"], false);
  // The query's lists and texts state their limits as the tools' arguments do.
  const Json excluded = query["$defs"]["NodeFilter"]["properties"]["exclude_path_contains"];
  // A list carries two limits, the number of entries on the array and the length on its items; the
  // description states both.
  EXPECT_EQ(excluded["maxItems"], 100);
  EXPECT_EQ(excluded["items"]["maxLength"], 512);
  EXPECT_TRUE(excluded["description"].get<std::string>().ends_with(
      "\n\nLimit: 100 entries of 512 characters each."));
  EXPECT_EQ(query["$defs"]["SecurityFilter"]["properties"]["handles"]["maxItems"], 100);
  EXPECT_EQ(query["$defs"]["NodeFilter"]["properties"]["path_prefix"]["maxLength"], 512);
}

// Only the composed query refuses unknown keys; no optional value is
// published with "null" in its type, and each has a null default.
TEST(InputSchema, EveryRecordFollowsTheForm) {
  for (const Json& s : all_schemas()) {
    const std::string title = s["title"];
    EXPECT_EQ(s["$schema"], kSchemaDialect);
    // Comparing two booleans checks both directions: the composed query must have the key and no
    // other record may.
    EXPECT_EQ(s.contains("additionalProperties"), title == "ComposedQueryRequest") << title;
    // Records without fields, such as CommitMixRequest, have nothing more to check.
    if (!s.contains("properties")) continue;
    for (const auto& [key, property] : s["properties"].items()) {
      // This is an ASSERT because the description is read below, and a const Json must not be
      // indexed by a key it lacks.
      ASSERT_TRUE(property.contains("description")) << title << "." << key;
      // Every text states its limit, in words and in the schema's terms.
      if (property.value("type", "") == "string") {
        // Optional texts are checked here too, as their type is the plain word "string" with
        // "nullable" beside it.
        EXPECT_EQ(property["maxLength"], kMaxTextCharacters) << title << "." << key;
        EXPECT_NE(property["description"].get<std::string>().find("\n\nLimit: 4096 characters"), std::string::npos)
            << title << "." << key;
      }
      // Fields that default to a real value, such as `transitive` with true, are not nullable and
      // stop here.
      if (!property.value("nullable", false)) continue;
      EXPECT_TRUE(property["type"].is_string()) << title << "." << key;
      EXPECT_EQ(property["default"], nullptr) << title << "." << key;
    }
  }
}

TEST(InputSchema, NullableRewrite) {
  Json schema = {
      {"type", "object"},
      {"properties",
       {{"only_null", {{"type", "null"}}},
        {"two", {{"type", {"string", "integer", "null"}}}},
        {"ref", optional_schema(Json{{"$ref", "#/$defs/X"}})},
        {"list", {{"type", "array"}, {"items", optional_schema(Json{{"type", "string"}})}}}}},
      {"$defs", {{"X", {{"type", {"boolean", "null"}}, {"default", nullptr}}}}},
  };
  // The rewrite works in place and must reach nested properties, list items and $defs alike.
  nullable_rewrite(schema);
  const Json& p = schema["properties"];
  // With "null" taken away no type is left, so the schema becomes a constant null.
  EXPECT_EQ(p["only_null"], Json({{"const", nullptr}, {"nullable", true}}));
  // Two types remain and stay a list; in X below only "boolean" remains, so the list collapses to
  // a plain word.
  EXPECT_EQ(p["two"], Json({{"nullable", true}, {"type", {"string", "integer"}}}));
  // A reference has no type of its own to mark, so it stays one branch of anyOf and only the null
  // branch is rewritten.
  EXPECT_EQ(p["ref"], Json({{"anyOf", {{{"$ref", "#/$defs/X"}}, {{"const", nullptr}, {"nullable", true}}}}}));
  EXPECT_EQ(p["list"]["items"], Json({{"nullable", true}, {"type", "string"}}));
  EXPECT_EQ(schema["$defs"]["X"], Json({{"default", nullptr}, {"nullable", true}, {"type", "boolean"}}));
}

TEST(InputSchema, DefinitionsAreBuiltOnceAndMayRecurse) {
  SchemaDefinitions defs;
  int builds = 0;
  // A named std::function, not auto, lets the lambda pass itself on for the child. It captures by
  // reference, so `node` and `builds` must outlive each call.
  std::function<Json(SchemaDefinitions&)> node = [&](SchemaDefinitions& d) {
    ++builds;
    return Json{{"type", "object"}, {"properties", {{"child", d.reference("Node", node)}}}};
  };
  // The builder asks for "Node" while "Node" is still being built. That inner call must return the
  // bare reference without building again, or it would recurse without end.
  EXPECT_EQ(defs.reference("Node", node), Json({{"$ref", "#/$defs/Node"}}));
  EXPECT_EQ(defs.reference("Node", node), Json({{"$ref", "#/$defs/Node"}}));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(defs.entries().at("Node")["properties"]["child"]["$ref"], "#/$defs/Node");
}

}  // namespace
}  // namespace ostrel::mcp
