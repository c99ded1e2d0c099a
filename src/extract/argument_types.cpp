#include "extract/argument_types.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <optional>
#include <functional>
#include <span>
#include <vector>

#include "extract/grammar_facts.h"
#include "util/text.h"

namespace ostrel {

namespace {

using Names = TypeParametersInScope;

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text without its generic or template arguments (`List<int>` is
// `List`); nested ones go with those around them.
std::string without_type_arguments(std::string_view text) {
  std::string kept;
  int depth = 0;
  for (const char c : text) {
    if (c == '<') ++depth;
    if (depth == 0) kept += c;
    if (c == '>' && depth > 0) --depth;
  }
  return kept;
}

// The words of a written type that name no type of their own: C++
// qualifiers and elaborations.
bool is_type_qualifier(std::string_view word) {
  static constexpr std::array<std::string_view, 7> kWords = {"const", "volatile", "struct", "class",
                                                             "enum",  "typename", "union"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// The text with its qualifier words, references and annotations dropped,
// and white space kept only between two words (`unsigned int`).
std::string plain_type_text(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_word_char(c) || c == '@') {
      size_t end = i + 1;
      while (end < text.size() && is_word_char(text[end])) ++end;
      const std::string_view word = text.substr(i, end - i);
      if (c != '@' && !is_type_qualifier(word)) {
        if (!out.empty() && is_word_char(out.back())) out += ' ';
        out += word;
      }
      i = end;
      continue;
    }
    if (c != '&' && std::isspace(static_cast<unsigned char>(c)) == 0) out += c;
    ++i;
  }
  return out;
}

// The value types that `null` does not fit (written without `?`).
bool is_value_type(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kValues = {
      "int",   "long", "short",  "byte",  "sbyte",   "uint", "ulong", "ushort",
      "char",  "bool", "double", "float", "decimal", "nint", "nuint"};
  return std::find(kValues.begin(), kValues.end(), name) != kValues.end();
}

// The name overloads are told apart by of a type written as `text`; empty
// when it tells nothing (a type parameter among `generic`, `var`, `auto`,
// a function or tuple type).
std::string type_name(Language lang, std::string_view text, const Names& generic) {
  const std::string plain = plain_type_text(without_type_arguments(text));
  if (plain.empty() || plain.find_first_of("(),") != std::string::npos) return {};
  const size_t suffix_at = plain.find_last_not_of("*[]?") + 1;
  if (suffix_at == 0) return {};
  std::string_view base(plain.data(), suffix_at);
  std::string suffix = plain.substr(suffix_at);
  for (const std::string_view sep : {"::", "."}) {
    if (const size_t cut = base.rfind(sep); cut != std::string_view::npos) base = base.substr(cut + sep.size());
  }
  static constexpr std::array<std::string_view, 4> kUntyped = {"var", "auto", "dynamic", "decltype"};
  if (base.empty() || generic.contains(base) || std::find(kUntyped.begin(), kUntyped.end(), base) != kUntyped.end()) {
    return {};
  }
  base = one_spelling(grammar_facts(lang), base);
  // `T?` of a class is T itself; of a value type, a type of its own.
  if (suffix != "?" || !is_value_type(base)) std::erase(suffix, '?');
  return std::string(base) + suffix;
}

// Whether a node of kind `k` is a body, block or file: a list of members or
// statements, never the declaration a type parameter list belongs to.
bool holds_members(std::string_view k) {
  static constexpr std::array<std::string_view, 7> kLists = {
      "program", "compilation_unit", "translation_unit", "source_file", "block", "compound_statement", "statements"};
  return k.ends_with("body") || k.ends_with("declaration_list") ||
         std::find(kLists.begin(), kLists.end(), k) != kLists.end();
}

// Whether a node of kind `k` may declare type parameters of its own: a
// body, block or file never does; in Java only a class, interface, record,
// method or constructor declaration does (the others are not read, each
// read costing a step per child).
bool may_declare_type_parameters(Language lang, std::string_view k) {
  if (holds_members(k)) return false;
  if (lang != Language::Java) return true;
  return k == "class_declaration" || k == "interface_declaration" || k == "record_declaration" ||
         k == "method_declaration" || k == "constructor_declaration";
}

// Calls `add` with the name of each type parameter `n` itself declares (a
// generic method or class, a C++ template); none for a body, block or file.
template <class F>
void for_each_own_type_parameter(Language lang, TSNode n, std::string_view source, F&& add) {
  // A declaration holds its type parameters among a few children; a body
  // or a file holds every member, and reading them for each of its members
  // would cost the square of their number.
  if (!may_declare_type_parameters(lang, kind(n))) return;
  for_each_named_child(n, [&](TSNode list) {
    const std::string_view k = kind(list);
    if (k != "type_parameter_list" && k != "type_parameters" && k != "template_parameter_list") return;
    for_each_named_child(list, [&](TSNode parameter) {
      if (kind(parameter).find("type_parameter") == std::string_view::npos) return;
      TSNode name = field(parameter, "name");
      if (is_null(name)) name = first_child_of_kind(parameter, "type_identifier");
      if (is_null(name)) name = first_child_of_kind(parameter, "identifier");
      if (!is_null(name)) add(node_view(name, source));
    });
  });
}

// ---- C++ declarators --------------------------------------------------------

// The name a C++ declarator declares and the type it makes of the written
// one (`*p` a pointer to it); no type when it makes one the calls are not
// matched by (an array, a function).
struct Declared {
  std::string_view name;
  std::optional<std::string> pointers = std::string();
};

Declared c_declared(TSNode declarator, std::string_view source) {
  Declared declared;
  for (TSNode at = declarator; !is_null(at);) {
    const std::string_view k = kind(at);
    if (k == "identifier") {
      declared.name = node_view(at, source);
      return declared;
    }
    if (k == "pointer_declarator" && declared.pointers) *declared.pointers += '*';
    if (k != "pointer_declarator" && k != "init_declarator" && k != "reference_declarator") {
      declared.pointers.reset();
    }
    const TSNode next = field(at, "declarator");
    at = is_null(next) ? ts_node_named_child(at, 0) : next;
  }
  return declared;
}

// The type a C++ parameter or variable is declared with.
std::string c_type(TSNode declaration, const Declared& declared, std::string_view source, const Names& generic) {
  const TSNode type = field(declaration, "type");
  if (is_null(type) || !declared.pointers) return {};
  return type_name(Language::Cpp, std::string(node_view(type, source)) + *declared.pointers, generic);
}

// ---- Declarations of a calling function ---------------------------------------

// The type a Kotlin parameter or variable declaration writes after its
// name; null when it writes none.
TSNode kotlin_written_type(TSNode declaration) {
  TSNode type{};
  bool after_name = false;
  for_each_named_child(declaration, [&](TSNode c) {
    if (after_name && is_null(type) && kind(c) != "annotation") type = c;
    if (kind(c) == "identifier") after_name = true;
  });
  return type;
}

// The type `declaration` writes for the name that `holder` carries in its
// "name" field (the declaration itself, or one of its declarators).
std::string written_type(Language lang, const Declaration& row, TSNode declaration, TSNode holder,
                         std::string_view source, const Names& generic) {
  TSNode type{};
  switch (row.type) {
    case WrittenType::None: return {};
    case WrittenType::TypeField: type = field(declaration, "type"); break;
    case WrittenType::TypeFieldUnlessArray:
      if (is_null(field(holder, "dimensions"))) type = field(declaration, "type");
      break;
    case WrittenType::AfterName: type = kotlin_written_type(declaration); break;
    case WrittenType::CTypeField: return {};  // read with the declarator (c_type)
  }
  return is_null(type) ? "" : type_name(lang, node_view(type, source), generic);
}

// Enters the names `n` declares, with their types, into `into`, as the
// language's declaration rows say.
void declare(Language lang, TSNode n, std::string_view source, const Names& generic, LocalTypes& into) {
  const Declaration* row = declaration_of(grammar_facts(lang), kind(n));
  if (row == nullptr) return;
  // A declarator whose "name" field names the declared name.
  const auto named = [&](TSNode holder) {
    const TSNode name = field(holder, "name");
    if (!is_null(name)) into.typed(node_view(name, source), written_type(lang, *row, n, holder, source, generic));
  };
  const auto c_typed = [&](TSNode declarator) {
    const Declared declared = c_declared(declarator, source);
    if (!declared.name.empty()) into.typed(declared.name, c_type(n, declared, source, generic));
  };
  switch (row->names) {
    case DeclaredNames::NameField: return named(n);
    case DeclaredNames::FirstIdentifier:
      if (const TSNode name = first_child_of_kind(n, "identifier"); !is_null(name)) {
        into.typed(node_view(name, source), written_type(lang, *row, n, n, source, generic));
      }
      return;
    case DeclaredNames::VariableDeclarators:
      return for_each_named_child(n, [&](TSNode d) {
        if (kind(d) == "variable_declarator") named(d);
      });
    case DeclaredNames::DeclaratorFields: return for_each_field_child(n, "declarator", named);
    case DeclaredNames::CDeclarator: return c_typed(field(n, "declarator"));
    case DeclaredNames::CDeclarators: return for_each_field_child(n, "declarator", c_typed);
  }
}

// ---- Argument expressions -----------------------------------------------------

// The type of an integer literal: int, or long with an `L` suffix; none
// with another suffix (unsigned, sized).
std::string integral_type(std::string_view text) {
  const size_t end = text.find_last_not_of("uUlLzZ") + 1;
  const std::string_view suffix = text.substr(end);
  if (suffix.empty()) return "int";
  return suffix == "l" || suffix == "L" ? "long" : "";
}

// The type of a floating literal: double, float with `f`, decimal with `m`.
std::string floating_type(std::string_view text) {
  if (text.empty()) return {};
  const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(text.back())));
  if (last == 'f') return "float";
  if (last == 'm') return "decimal";
  if (last == 'd' || std::isdigit(static_cast<unsigned char>(last)) != 0 || last == '.') return "double";
  return {};
}

// A C++ number literal, integral or floating.
std::string c_number_type(std::string_view text) {
  const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const bool floating = hex ? text.find_first_of("pP") != std::string_view::npos
                            : text.find_first_of(".eE") != std::string_view::npos;
  if (!floating) return integral_type(text);
  const char last = text.back();
  if (last == 'l' || last == 'L') return {};
  return floating_type(text);
}

// The type of a literal; none when `n` is no literal of the language.
std::optional<std::string> literal_type(Language lang, TSNode n, std::string_view source) {
  const Literal* literal = literal_of(grammar_facts(lang), kind(n));
  if (literal == nullptr) return std::nullopt;
  const std::string_view text = node_view(n, source);
  switch (literal->type) {
    case LiteralType::String: return is_null(first_child_of_kind(n, "string_literal_encoding")) ? "string" : "";
    case LiteralType::CString: return text.starts_with('"') || text.starts_with("R\"") ? "char*" : "";
    case LiteralType::Character: return text.starts_with('\'') ? "char" : "";
    case LiteralType::Integral: return integral_type(text);
    case LiteralType::Floating: return floating_type(text);
    case LiteralType::CNumber: return c_number_type(text);
    case LiteralType::Boolean: return "bool";
    case LiteralType::Null: return std::string(kNullArgument);
    // C's NULL is an integer; only nullptr is the null pointer.
    case LiteralType::CNull: return text == "nullptr" ? std::optional<std::string>(kNullArgument) : std::nullopt;
  }
  return std::nullopt;
}

// The type a C++ named cast (`static_cast<T>(x)`) gives; none for another call.
std::optional<std::string> c_named_cast(TSNode call, std::string_view source) {
  const TSNode function = field(call, "function");
  if (kind(function) != "template_function") return std::nullopt;
  const std::string_view name = node_view(field(function, "name"), source);
  if (name != "static_cast" && name != "const_cast" && name != "reinterpret_cast" && name != "dynamic_cast") {
    return std::nullopt;
  }
  const TSNode type = first_child_of_kind(field(function, "arguments"), "type_descriptor");
  return is_null(type) ? "" : type_name(Language::Cpp, node_view(type, source), {});
}

}  // namespace

bool argument_types_fit(std::string_view arguments, std::string_view parameters) {
  const std::vector<std::string_view> given = text::parts(arguments, ',');
  const std::vector<std::string_view> declared = text::parts(parameters, ',');
  const auto fits = [](std::string_view argument, std::string_view parameter) {
    if (argument.empty() || parameter.empty()) return true;
    return argument == kNullArgument ? !is_value_type(parameter) : argument == parameter;
  };
  for (size_t i = 0; i < given.size() && i < declared.size(); ++i) {
    if (declared[i].starts_with(kAnyArguments)) {
      // Each of the rest is one of its elements, or they are passed as
      // one array.
      const std::string_view element = declared[i].substr(kAnyArguments.size());
      const std::string array = element.empty() ? std::string() : std::string(element) + "[]";
      return std::all_of(given.begin() + static_cast<std::ptrdiff_t>(i), given.end(), [&](std::string_view argument) {
        return fits(argument, element) || argument == array;
      });
    }
    if (!fits(given[i], declared[i])) return false;
  }
  return true;
}

namespace {

// The types of `definition`'s parameters (ArgumentTypes::parameters_of),
// given the type parameters declared around it.
std::optional<std::string> parameter_types(Language lang, TSNode definition, std::string_view source,
                                           const Names& generic) {
  TSNode list = field(definition, "parameters");
  if (lang == Language::Kotlin) list = first_child_of_kind(definition, "function_value_parameters");
  if (lang == Language::Cpp) {
    list = TSNode{};
    for (TSNode at = field(definition, "declarator"); !is_null(at) && is_null(list); at = field(at, "declarator")) {
      if (kind(at) == "function_declarator") list = field(at, "parameters");
    }
  }
  if (is_null(list)) return std::nullopt;
  std::vector<std::string> types;
  bool any_number = false;  // the next parameter takes any number
  bool extension = false;
  for_each_child(list, [&](TSNode p) {
    const std::string_view k = kind(p);
    if (k == "params" || (k == "parameter_modifiers" && node_view(p, source).find("vararg") != std::string_view::npos)) {
      any_number = true;
      return;
    }
    // C#'s `params T[] xs` is written as the list's own tokens: T each.
    if (any_number && lang == Language::CSharp && is_named(p) && k != "parameter") {
      const std::string array = type_name(lang, node_view(p, source), generic);
      types.push_back(std::string(kAnyArguments) + (array.ends_with("[]") ? array.substr(0, array.size() - 2) : ""));
      any_number = false;
      return;
    }
    if (k == "variadic_parameter_declaration" || k == "...") types.emplace_back(kAnyArguments);
    if (k == "spread_parameter") {
      const TSNode type = first_child(p, [](TSNode c) {
        return is_named(c) && kind(c) != "modifiers" && kind(c) != "variable_declarator" &&
               kind(c).find("annotation") == std::string_view::npos;
      });
      types.push_back(std::string(kAnyArguments) + type_name(lang, node_view(type, source), generic));
    }
    const Declaration* row = declaration_of(grammar_facts(lang), k);
    if (row == nullptr || !row->parameter) return;
    // C's `f(void)` takes none.
    if (row->names == DeclaredNames::CDeclarator && text::trim(node_view(p, source)) == "void") return;
    for_each_named_child(p, [&](TSNode m) {
      extension = extension || (kind(m) == "modifier" && node_view(m, source) == "this");
    });
    const std::string type_text = row->type == WrittenType::CTypeField
                                      ? c_type(p, c_declared(field(p, "declarator"), source), source, generic)
                                      : written_type(lang, *row, p, p, source, generic);
    types.push_back(any_number ? std::string(kAnyArguments) + type_text : type_text);
    any_number = false;
  });
  if (extension) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < types.size(); ++i) joined += (i == 0 ? "" : ",") + types[i];
  return joined;
}

}  // namespace

TypeParameterSets::Set TypeParameterSets::with(Set set, std::string_view name) {
  return insert(set, name, std::hash<std::string_view>{}(name));
}

bool TypeParameterSets::contains(Set set, std::string_view name) const {
  for (Set at = set; at != kEmpty;) {
    ++detail::type_parameter_steps;
    const Node& node = nodes_[at];
    if (name == node.name) return true;
    at = name < node.name ? node.left : node.right;
  }
  return false;
}

TypeParameterSets::Set TypeParameterSets::add(const Node& node) {
  ++detail::type_parameter_steps;
  nodes_.push_back(node);
  return static_cast<Set>(nodes_.size() - 1);
}

TypeParameterSets::Set TypeParameterSets::insert(Set at, std::string_view name, size_t priority) {
  ++detail::type_parameter_steps;
  if (at == kEmpty) return add(Node{name, priority, kEmpty, kEmpty});
  // A copy: adding nodes may move them.
  const Node here = nodes_[at];
  if (name == here.name) return at;
  const bool left = name < here.name;
  const Set below = left ? here.left : here.right;
  const Set child = insert(below, name, priority);
  if (child == below) return at;
  // The child is new, so it may be changed: a rotation keeps the node of
  // the highest priority on top.
  Node copy = here;
  if (nodes_[child].priority > here.priority) {
    (left ? copy.left : copy.right) = left ? nodes_[child].right : nodes_[child].left;
    const Set moved = add(copy);
    (left ? nodes_[child].right : nodes_[child].left) = moved;
    return child;
  }
  (left ? copy.left : copy.right) = child;
  return add(copy);
}

std::string ArgumentTypes::of(TSNode arguments, TSNode call, const AncestorsWhile& up) {
  return read(arguments, call, up).types;
}

ArgumentTypes::Written ArgumentTypes::read(TSNode arguments, TSNode call, const AncestorsWhile& up) {
  if (is_null(arguments)) return {};
  // Looked for only when an argument is a name (most calls pass none).
  std::optional<TSNode> function;
  const auto function_of_call = [&] {
    if (!function) function = around(call, up).function;
    return *function;
  };
  std::vector<std::string> types;
  bool named = false;
  for_each_named_child(arguments, [&](TSNode c) {
    if (kind(c).find("comment") != std::string_view::npos) return;
    // A named argument (`name: x`, `name = x`) is matched by its name.
    named = named || (kind(c) == "argument" && !is_null(field(c, "name"))) ||
            (kind(c) == "value_argument" && !is_null(first_child_of_kind(c, "=")));
    types.push_back(type_of(c, function_of_call));
  });
  Written written{static_cast<uint32_t>(types.size()), {}};
  const bool known = std::any_of(types.begin(), types.end(), [](const std::string& t) { return !t.empty(); });
  if (named || !known) return written;
  for (size_t i = 0; i < types.size(); ++i) written.types += (i == 0 ? "" : ",") + types[i];
  return written;
}

std::string ArgumentTypes::type_of(TSNode argument, const std::function<TSNode()>& function_of_call) {
  TSNode n = argument;
  // C#'s and Kotlin's argument wrappers: passed by reference (`ref x`,
  // `out x`) or spread (`*xs`), the argument is no value of its type.
  if (kind(n) == "argument" || kind(n) == "value_argument") {
    if (ts_node_child_count(n) != 1) return {};
    n = ts_node_named_child(n, 0);
  }
  while (kind(n) == "parenthesized_expression") n = ts_node_named_child(n, 0);
  if (auto literal = literal_type(lang_, n, source_)) return *literal;
  const std::string_view k = kind(n);
  if (k == "object_creation_expression") return type_name(lang_, node_view(field(n, "type"), source_), {});
  if (k == "new_expression" && is_null(field(n, "declarator"))) {
    return type_name(lang_, std::string(node_view(field(n, "type"), source_)) + "*", {});
  }
  if (k == "cast_expression") return type_name(lang_, node_view(field(n, "type"), source_), {});
  if (k == "as_expression") return type_name(lang_, node_view(field(n, "right"), source_), {});
  if (k == "typeof_expression") return "Type";
  if (k == "call_expression" && lang_ == Language::Cpp) return c_named_cast(n, source_).value_or("");
  if (k == "identifier") return declared_in(function_of_call()).find(node_view(n, source_)).value_or("");
  return {};
}

std::optional<std::string> ArgumentTypes::parameters_of(TSNode definition, const AncestorsWhile& up) {
  return parameter_types(lang_, definition, source_, Names{&generic_, around(definition, up).generic});
}

const ArgumentTypes::Around& ArgumentTypes::around(TSNode n, const AncestorsWhile& up) {
  if (const auto known = around_.find(n.id); known != around_.end()) return known->second;
  // A node's answer is its parent's, with what it declares itself: the
  // climb stops at the first ancestor already answered, and every node it
  // passed learns its answer, so each node of a file is read once.
  std::vector<TSNode> climbed{n};
  Around above{TSNode{}, TypeParameterSets::kEmpty};
  up([&](TSNode at) {
    if (const auto known = around_.find(at.id); known != around_.end()) {
      above = known->second;
      return false;
    }
    climbed.push_back(at);
    return true;
  });
  const Around* answer = nullptr;
  for (auto at = climbed.rbegin(); at != climbed.rend(); ++at) {
    if (is_function(grammar_facts(lang_), kind(*at))) above.function = *at;
    for_each_own_type_parameter(lang_, *at, source_,
                                [&](std::string_view name) { above.generic = generic_.with(above.generic, name); });
    answer = &around_.emplace(at->id, above).first->second;
  }
  return *answer;
}

bool ArgumentTypes::holds_no_declaration(TSNode n) {
  // Java declares a name (a parameter, a local, a loop or catch variable)
  // in a parameter list, a block, a switch group, or a statement that holds
  // statements (`if (c) int x = 1;` parses); below any other node (an
  // expression, a type, a declaration, a simple statement) only a brace
  // away: a switch's block, an anonymous class's body, a lambda's (a lambda
  // is a function of its own and never looked into). Error recovery may put
  // one anywhere.
  static constexpr std::string_view kSimpleStatements[] = {
      "expression_statement", "return_statement", "throw_statement",   "yield_statement",
      "assert_statement",     "break_statement",  "continue_statement"};
  if (lang_ != Language::Java || ts_node_has_error(n)) return false;
  const std::string_view k = kind(n);
  if (k == "formal_parameters" || k == "switch_block_statement_group" || k == "switch_rule") return false;
  if (k.ends_with("_statement") &&
      std::find(std::begin(kSimpleStatements), std::end(kSimpleStatements), k) == std::end(kSimpleStatements)) {
    return false;
  }
  if (!braces_) {
    braces_.emplace();
    for (size_t at = source_.find('{'); at != std::string_view::npos; at = source_.find('{', at + 1)) {
      braces_->push_back(static_cast<uint32_t>(at));
    }
  }
  const auto brace = std::lower_bound(braces_->begin(), braces_->end(), ts_node_start_byte(n));
  return brace == braces_->end() || *brace >= ts_node_end_byte(n);
}

const LocalTypes& ArgumentTypes::declared_in(TSNode function) {
  static const LocalTypes kNothing;
  if (is_null(function)) return kNothing;
  const auto [found, fresh] = functions_.try_emplace(ts_node_start_byte(function));
  if (!fresh) return found->second;
  // The function was climbed through to find it, so its answer is known.
  const auto known = around_.find(function.id);
  assert(known != around_.end());
  const Names generic{&generic_, known->second.generic};
  LocalTypes& types = found->second;
  // Its own declarations, not those of the functions (nor of the local
  // classes and objects) nested in it, read
  // by one cursor over the function's named nodes (what it binds does not
  // depend on the order it is read in).
  walk_preorder_with_path(function, [&](TSNode n, std::span<const TSNode> path) {
    const bool below = !path.empty();
    if (below && (!is_named(n) || binds_apart(grammar_facts(lang_), kind(n)))) return false;
    declare(lang_, n, source_, generic, types);
    return !below || !holds_no_declaration(n);
  });
  return types;
}

}  // namespace ostrel
