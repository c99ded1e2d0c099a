// Pieces of the JSON Schemas this system publishes (draft 2020-12): named
// definitions gathered under "$defs" while one root schema is generated,
// optional values, and the rewrite that marks them "nullable" instead of
// carrying "null" in their type. Both the tools' request records and the
// composed query build their schemas from these.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "util/json.h"

namespace ostrel::json_schema {

// The dialect identifier of JSON Schema draft 2020-12.
inline constexpr std::string_view kDialect = "https://json-schema.org/draft/2020-12/schema";

// The named definitions gathered while one root schema is generated.
class Definitions {
 public:
  // The reference to a named type ({"$ref": "#/$defs/<name>"}). The first
  // time a name is met its definition is built with `build` and stored; the
  // name is entered before building, so a type that contains itself gets a
  // plain reference.
  Json reference(const std::string& name, const std::function<Json(Definitions&)>& build);

  const std::map<std::string, Json>& entries() const { return defs_; }

 private:
  std::map<std::string, Json> defs_;
};

// "Optional X" before the nullable rewrite: "null" added to X's type, or,
// for a reference, {"anyOf": [X, {"type": "null"}]}.
Json optional(Json schema);

// Rewrites "null" types into "nullable": true, at every subschema.
void nullable_rewrite(Json& schema);

}  // namespace ostrel::json_schema
