// The input schema a tool publishes, generated from its request record's
// field table (the same table the arguments are read with): JSON Schema
// draft 2020-12, named types under "$defs", and optional values marked
// "nullable" instead of carrying "null" in their type.
#pragma once

#include <string_view>
#include <utility>

#include "mcp/record_spec.h"
#include "util/json.h"
#include "util/json_schema.h"

namespace ostrel::mcp {

inline constexpr std::string_view kSchemaDialect = json_schema::kDialect;

// The generic pieces, under the names the tool schemas use.
using SchemaDefinitions = json_schema::Definitions;
using json_schema::nullable_rewrite;
inline Json optional_schema(Json schema) { return json_schema::optional(std::move(schema)); }

// The complete schema of a record, ready to publish as a tool's inputSchema.
Json input_schema(const RecordInfo& record);

template <class R>
Json input_schema() {
  return input_schema(record_spec<R>().info);
}

}  // namespace ostrel::mcp
