/*
 * Builds and rewrites JSON Schema fragments in two stages. While a schema is generated,
 * Definitions hands out references and optional adds "null" to a type; nullable_rewrite then edits
 * the finished tree in place, turning those nulls into "nullable": true. It has to run after
 * optional, and it reaches gathered definitions only once they sit in the tree it is given.
 */
#include "util/json_schema.h"

#include <algorithm>

namespace ostrel::json_schema {

namespace {

bool is_null_text(const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == "null"; }

void rewrite_type(Json& schema) {
  auto type = schema.find("type");
  if (type == schema.end()) return;
  if (is_null_text(*type)) {
    schema["nullable"] = true;
    schema["const"] = nullptr;
    schema.erase("type");
    return;
  }
  // With "null" removed, ["string","null"] becomes plain "string", a longer list stays an array,
  // and ["null"] leaves nothing and ends up like the single type "null".
  if (!type->is_array() || std::none_of(type->begin(), type->end(), is_null_text)) return;
  schema["nullable"] = true;
  Json rest = Json::array();
  for (const auto& t : *type) {
    if (!is_null_text(t)) rest.push_back(t);
  }
  if (rest.empty()) {
    schema["const"] = nullptr;
    schema.erase("type");
  } else if (rest.size() == 1) {
    *type = rest[0];
  } else {
    *type = std::move(rest);
  }
}

}  // namespace

// When build asks for the same name again, the lookup finds the placeholder and returns the
// reference, which ends the recursion.
Json Definitions::reference(const std::string& name,
                                  const std::function<Json(Definitions&)>& build) {
  if (!defs_.contains(name)) {
    defs_[name] = Json::object();  // entered first: a self-reference stays a reference
    Json definition = build(*this);
    defs_[name] = std::move(definition);
  }
  return Json{{"$ref", "#/$defs/" + name}};
}

Json optional(Json schema) {
  auto type = schema.find("type");
  if (type == schema.end()) {
    // A schema without "type", such as a reference, has no list to extend, so null becomes an
    // alternative beside it.
    return Json{{"anyOf", Json::array({std::move(schema), Json{{"type", "null"}}})}};
  }
  if (type->is_array()) {
    if (std::none_of(type->begin(), type->end(), is_null_text)) type->push_back("null");
  } else {
    *type = Json::array({*type, "null"});
  }
  return schema;
}

void nullable_rewrite(Json& schema) {
  if (!schema.is_object()) return;
  rewrite_type(schema);
  for (const char* key : {"not", "if", "then", "else", "contains", "additionalProperties", "propertyNames",
                          "additionalItems"}) {
    if (auto it = schema.find(key); it != schema.end()) nullable_rewrite(*it);
  }
  if (auto items = schema.find("items"); items != schema.end()) {
    if (items->is_array()) {
      for (auto& item : *items) nullable_rewrite(item);
    } else {
      nullable_rewrite(*items);
    }
  }
  for (const char* key : {"allOf", "anyOf", "oneOf", "prefixItems"}) {
    if (auto it = schema.find(key); it != schema.end() && it->is_array()) {
      for (auto& sub : *it) nullable_rewrite(sub);
    }
  }
  // These keywords hold maps from names to schemas, so only the values are rewritten; a property
  // that happens to be called "type" is not mistaken for the keyword.
  for (const char* key : {"properties", "patternProperties", "$defs", "definitions"}) {
    if (auto it = schema.find(key); it != schema.end() && it->is_object()) {
      for (auto& [name, sub] : it->items()) nullable_rewrite(sub);
    }
  }
}

}  // namespace ostrel::json_schema
