// The input schema a tool publishes, generated from its request record's
// field table (the same table the arguments are read with): JSON Schema
// draft 2020-12, named types under "$defs", and optional values marked
// "nullable" instead of carrying "null" in their type.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "mcp/record_spec.h"
#include "util/json.h"

namespace ostrel::mcp {

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The named definitions gathered while one root schema is generated.
class SchemaDefinitions {
 public:
  // The reference to a named type ({"$ref": "#/$defs/<name>"}). The first
  // time a name is met its definition is built with `build` and stored; the
  // name is entered before building, so a type that contains itself gets a
  // plain reference.
  Json reference(const std::string& name, const std::function<Json(SchemaDefinitions&)>& build);

  const std::map<std::string, Json>& entries() const { return defs_; }

 private:
  std::map<std::string, Json> defs_;
};

// "Optional X" before the nullable rewrite: "null" added to X's type, or,
// for a reference, {"anyOf": [X, {"type": "null"}]}.
Json optional_schema(Json schema);

// Rewrites "null" types into "nullable": true, at every subschema.
void nullable_rewrite(Json& schema);

// The complete schema of a record, ready to publish as a tool's inputSchema.
Json input_schema(const RecordInfo& record);

template <class R>
Json input_schema() {
  return input_schema(record_spec<R>().info);
}

}  // namespace ostrel::mcp
