/*
 * Generates the JSON Schema published for a tool's input from that tool's field table.
 * input_schema has object_schema turn each field into a property made of its value schema,
 * description, bounds and default, then adds what belongs only at the root. One SchemaDefinitions
 * is passed down by reference, so definitions gathered while a field is built can be placed under
 * $defs afterwards.
 */
#include "mcp/schema.h"

#include "graph_query/query.h"

namespace ostrel::mcp {

namespace {

Json integer_schema(std::string_view format) {
  return Json{{"type", "integer"}, {"format", format}, {"minimum", 0}};
}

Json number_schema(std::string_view format) { return Json{{"type", "number"}, {"format", format}}; }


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
    // The one kind that receives defs, so a record without a Query field publishes no $defs.
    case FieldKind::Query: return graph_query::graph_query_schema(defs);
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
    case FieldKind::Query: return to_json(graph_query::GraphQuery{});
    // An engaged optional holding JSON null: object_schema still writes "default": null, whereas
    // nullopt leaves the key out.
    case FieldKind::OptionalText:
    case FieldKind::OptionalCount:
    case FieldKind::OptionalCount32:
    case FieldKind::OptionalFloat:
    case FieldKind::OptionalDouble: return Json(nullptr);
  }
  return std::nullopt;
}

// The field's description, closed by the statement of its limit.
std::string described(const FieldInfo& field) {
  std::string text(field.description);
  if (const std::string limit = limit_text(field); !limit.empty()) {
    // The blank line appears only after an existing description; otherwise the text starts at
    // "Limit: ".
    if (!text.empty()) text += "\n\n";
    text += "Limit: " + limit + ".";
  }
  return text;
}

// The limit in JSON Schema's own words, beside the description's.
void add_bounds(const FieldInfo& field, Json& property) {
  if (is_text(field.kind)) property["maxLength"] = kMaxTextCharacters;
  if (field.rule == FieldRule::UnitInterval) {
    property["minimum"] = 0.0;
    property["maximum"] = 1.0;
  }
}

Json object_schema(const RecordInfo& record, SchemaDefinitions& defs) {
  Json schema = {{"type", "object"}};
  if (record.refuses_unknown) schema["additionalProperties"] = false;
  // Both properties and required are written only inside this loop, so a record with no fields
  // gets neither key, and one with no RequiredText field gets no required list.
  for (const auto& field : record.fields) {
    Json property = value_schema(field.kind, defs);
    if (const std::string text = described(field); !text.empty()) property["description"] = text;
    add_bounds(field, property);
    // Tests whether the optional is engaged, not the value it holds, so defaults of false, "" and
    // null are published too.
    if (auto fallback = declared_default(field.kind)) property["default"] = std::move(*fallback);
    schema["properties"][std::string(field.key)] = std::move(property);
    if (is_required(field.kind)) schema["required"].push_back(Json(field.key));
  }
  if (!record.description.empty()) schema["description"] = record.description;
  return schema;
}

}  // namespace

Json input_schema(const RecordInfo& record) {
  SchemaDefinitions defs;
  Json schema = object_schema(record, defs);
  if (!schema.contains("title")) schema["title"] = record.name;
  schema["$schema"] = kSchemaDialect;
  if (!defs.entries().empty()) {
    for (const auto& [name, definition] : defs.entries()) schema["$defs"][name] = definition;
  }
  // Runs after $defs is filled, so the tree it receives includes the shared definitions as well as
  // the record's own properties.
  nullable_rewrite(schema);
  return schema;
}

}  // namespace ostrel::mcp
