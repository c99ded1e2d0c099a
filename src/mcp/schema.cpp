#include "mcp/schema.h"

#include <algorithm>

namespace ostrel::mcp {

namespace {

Json integer_schema(std::string_view format) {
  return Json{{"type", "integer"}, {"format", format}, {"minimum", 0}};
}

Json number_schema(std::string_view format) { return Json{{"type", "number"}, {"format", format}}; }

// PLACEHOLDER until the composed query language lands: the query is
// published as a plain object. That work replaces this with a reference to
// its "GraphQuery" definition, registering its definitions in `defs`.
Json composed_query_schema(SchemaDefinitions&) { return Json{{"type", "object"}}; }

Json value_schema(FieldKind kind, SchemaDefinitions& defs) {
  switch (kind) {
    case FieldKind::RequiredText:
    case FieldKind::Text: return Json{{"type", "string"}};
    case FieldKind::OptionalText: return optional_schema(Json{{"type", "string"}});
    case FieldKind::FlagFalse:
    case FieldKind::FlagTrue: return Json{{"type", "boolean"}};
    case FieldKind::OptionalCount: return optional_schema(integer_schema("uint"));
    case FieldKind::OptionalCount32: return optional_schema(integer_schema("uint32"));
    case FieldKind::OptionalFloat: return optional_schema(number_schema("float"));
    case FieldKind::OptionalDouble: return optional_schema(number_schema("double"));
    case FieldKind::Query: return composed_query_schema(defs);
  }
  return Json::object();
}

// The JSON form of a field's declared default; nothing for a required field.
std::optional<Json> declared_default(FieldKind kind) {
  switch (kind) {
    case FieldKind::RequiredText: return std::nullopt;
    case FieldKind::Text: return Json("");
    case FieldKind::FlagFalse: return Json(false);
    case FieldKind::FlagTrue: return Json(true);
    case FieldKind::Query: return graph_query::empty_query();
    case FieldKind::OptionalText:
    case FieldKind::OptionalCount:
    case FieldKind::OptionalCount32:
    case FieldKind::OptionalFloat:
    case FieldKind::OptionalDouble: return Json(nullptr);
  }
  return std::nullopt;
}

Json object_schema(const RecordInfo& record, SchemaDefinitions& defs) {
  Json schema = {{"type", "object"}};
  if (record.refuses_unknown) schema["additionalProperties"] = false;
  for (const auto& field : record.fields) {
    Json property = value_schema(field.kind, defs);
    if (!field.description.empty()) property["description"] = field.description;
    if (auto fallback = declared_default(field.kind)) property["default"] = std::move(*fallback);
    schema["properties"][std::string(field.key)] = std::move(property);
    if (is_required(field.kind)) schema["required"].push_back(Json(field.key));
  }
  if (!record.description.empty()) schema["description"] = record.description;
  return schema;
}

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

Json SchemaDefinitions::reference(const std::string& name,
                                  const std::function<Json(SchemaDefinitions&)>& build) {
  if (!defs_.contains(name)) {
    defs_[name] = Json::object();  // entered first: a self-reference stays a reference
    Json definition = build(*this);
    defs_[name] = std::move(definition);
  }
  return Json{{"$ref", "#/$defs/" + name}};
}

Json optional_schema(Json schema) {
  auto type = schema.find("type");
  if (type == schema.end()) {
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
  for (const char* key : {"properties", "patternProperties", "$defs", "definitions"}) {
    if (auto it = schema.find(key); it != schema.end() && it->is_object()) {
      for (auto& [name, sub] : it->items()) nullable_rewrite(sub);
    }
  }
}

Json input_schema(const RecordInfo& record) {
  SchemaDefinitions defs;
  Json schema = object_schema(record, defs);
  if (!schema.contains("title")) schema["title"] = record.name;
  schema["$schema"] = kSchemaDialect;
  if (!defs.entries().empty()) {
    for (const auto& [name, definition] : defs.entries()) schema["$defs"][name] = definition;
  }
  nullable_rewrite(schema);
  return schema;
}

}  // namespace ostrel::mcp
