#include "extract/c_receivers.h"

#include <optional>

namespace ostrel {

namespace {

// The name a declarator declares, through init, pointer and reference
// declarators, and whether it declares a pointer; none for other shapes
// (an array, a parenthesised declarator), and for a function unless
// `in_block`: there `TestEnv env(base);` declares a variable the parser
// may read as a function.
struct Declared {
  std::string_view name;
  bool pointer = false;
};

std::optional<Declared> declared_name(TSNode d, std::string_view source, bool in_block = false) {
  Declared out;
  for (int depth = 0; depth < 16 && !is_null(d); ++depth) {
    const std::string_view k = is_named(d) ? kind(d) : std::string_view();
    if (k == "identifier" || k == "field_identifier") {
      out.name = node_view(d, source);
      return out;
    }
    if (k == "pointer_declarator") {
      out.pointer = true;
    } else if (k != "init_declarator" && k != "reference_declarator" && !(in_block && k == "function_declarator")) {
      return std::nullopt;
    }
    const TSNode inner = field(d, "declarator");
    d = is_null(inner) ? ts_node_named_child(d, 0) : inner;
  }
  return std::nullopt;
}

// The plain class a type is written as, by its last name (`Status` of
// `leveldb::Status`); empty for a primitive, `auto`, a template's
// arguments and anything else.
std::string_view class_name_of(TSNode type, std::string_view source) {
  for (int depth = 0; depth < 16 && !is_null(type); ++depth) {
    if (is_named_kind(type, "type_identifier")) return node_view(type, source);
    if (!is_named_kind(type, "qualified_identifier")) return {};
    type = field(type, "name");
  }
  return {};
}

// What `declaration` (a declaration, field, parameter or range-for
// loop) says of `name`: none when none of its declarators declares it;
// else the class it gives it, empty when unusable for a call through
// `arrow` ('->') or '.'.
std::optional<std::string_view> declares(TSNode declaration, std::string_view name, bool arrow,
                                         std::string_view source) {
  std::optional<std::string_view> found;
  for_each_field_child(declaration, "declarator", [&](TSNode d) {
    const auto declared = declared_name(d, source);
    if (!declared || declared->name != name) return;
    found = declared->pointer == arrow ? class_name_of(field(declaration, "type"), source) : std::string_view();
  });
  return found;
}

// The function declarator of a definition's declarator, through the
// pointer and reference declarators of its return type; null when none.
TSNode function_declarator_in(TSNode declarator) {
  for (int depth = 0; depth < 16 && !is_null(declarator); ++depth) {
    if (is_named_kind(declarator, "function_declarator")) return declarator;
    if (!is_named_kind(declarator, "pointer_declarator") && !is_named_kind(declarator, "reference_declarator")) break;
    const TSNode inner = field(declarator, "declarator");
    declarator = is_null(inner) ? ts_node_named_child(declarator, 0) : inner;
  }
  return TSNode{};
}

// What the parameters of a function or lambda declarator say of `name`.
std::optional<std::string_view> parameter_declares(TSNode function, std::string_view name, bool arrow,
                                                   std::string_view source) {
  std::optional<std::string_view> found;
  for_each_child(field(function, "parameters"), [&](TSNode p) {
    if (!found && (is_named_kind(p, "parameter_declaration") || is_named_kind(p, "optional_parameter_declaration"))) {
      found = declares(p, name, arrow, source);
    }
  });
  return found;
}

}  // namespace

const CReceiverClasses::Block& CReceiverClasses::block(TSNode compound) {
  // Not a structured binding: clang before 16 refuses one in a lambda.
  const auto tried = blocks_.try_emplace(ts_node_start_byte(compound));
  Block& declared_here = tried.first->second;
  if (!tried.second) return declared_here;
  for_each_child(compound, [&](TSNode c) {
    if (!is_named_kind(c, "declaration")) return;
    const std::string_view type = class_name_of(field(c, "type"), source_);
    for_each_field_child(c, "declarator", [&](TSNode d) {
      const auto declared = declared_name(d, source_, true);
      if (!declared) return;
      declared_here[declared->name].push_back(Declaration{ts_node_start_byte(c), declared->pointer ? type : "",
                                                          declared->pointer ? "" : type});
    });
  });
  return declared_here;
}

std::string CReceiverClasses::of(TSNode callee, const AncestorsWhile& up) {
  if (!is_named_kind(callee, "field_expression")) return {};
  const TSNode object = field(callee, "argument");
  if (!is_named_kind(object, "identifier")) return {};
  const std::string_view name = node_view(object, source_);
  const bool arrow = node_view(field(callee, "operator"), source_) == "->";
  const uint32_t at = ts_node_start_byte(callee);
  std::optional<std::string_view> found;
  up([&](TSNode a) {
    const std::string_view k = is_named(a) ? kind(a) : std::string_view();
    if (k == "compound_statement") {
      // The last declaration of the name before the call.
      const Block& declared = block(a);
      if (const auto named = declared.find(name); named != declared.end()) {
        for (const Declaration& d : named->second) {
          if (d.at < at) found = arrow ? d.arrow : d.dot;
        }
      }
    } else if (k == "for_range_loop") {
      found = declares(a, name, arrow, source_);
    } else if (k == "function_definition") {
      found = parameter_declares(function_declarator_in(field(a, "declarator")), name, arrow, source_);
    } else if (k == "lambda_expression") {
      found = parameter_declares(field(a, "declarator"), name, arrow, source_);
    } else if (k == "field_declaration_list") {
      for_each_child(a, [&](TSNode c) {
        if (!found && is_named_kind(c, "field_declaration")) found = declares(c, name, arrow, source_);
      });
      return false;  // the class's own fields are the last place looked
    } else if (k == "translation_unit") {
      return false;
    }
    return !found;
  });
  return found ? std::string(*found) : std::string();
}

}  // namespace ostrel
