#include "extract/c_cpp.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "extract/anonymous.h"
#include "extract/argument_types.h"
#include "extract/c_mocks.h"
#include "extract/c_receivers.h"
#include "extract/c_text.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

namespace ostrel {

namespace {

using namespace c_text;

constexpr int kNoName = -1;

// Symbol kind of the type-like definitions; nullopt for other nodes.
std::optional<NodeType> type_symbol_kind(TSNode n) {
  if (!ts_node_is_named(n)) return std::nullopt;
  const std::string_view k = kind(n);
  if (k == "namespace_definition") return NodeType::Module;
  if (k == "class_specifier") return NodeType::Class;
  if (k == "struct_specifier" || k == "union_specifier") return NodeType::Struct;
  if (k == "enum_specifier") return NodeType::Enum;
  return std::nullopt;
}

bool is_record_specifier(TSNode n) {
  return is_named_kind(n, "class_specifier") || is_named_kind(n, "struct_specifier") ||
         is_named_kind(n, "union_specifier");
}

// The header's stem: the last path component without ".h" and then ".hpp"
// endings (`net/socket.h` gives socket; `x.hh` stays x.hh).
std::string include_stem(std::string_view path) {
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    path = path.substr(slash + 1);
  }
  for (std::string_view suffix : {std::string_view(".h"), std::string_view(".hpp")}) {
    while (path.ends_with(suffix)) path.remove_suffix(suffix.size());
  }
  return std::string(path);
}

// C++ keywords that begin a declaration: a header read as C that names a
// "function" so has misread C++ (`MACRO namespace detail {`).
bool is_declaration_keyword(std::string_view s) {
  return s == "namespace" || s == "template" || s == "typename" || s == "class" || s == "using" || s == "operator";
}

// `operator==`, `operator()`, `operator new[]`, `operator bool`: the keyword
// and what it names, on one line.
bool is_operator_name(std::string_view s) {
  if (!s.starts_with("operator") || s.size() == 8) return false;
  if (is_identifier_start(static_cast<unsigned char>(s[8])) || (s[8] >= '0' && s[8] <= '9')) return false;
  const std::string_view rest = text::trim(s.substr(8));
  return !rest.empty() && rest.find('\n') == std::string_view::npos;
}

// An identifier followed by template arguments (`formatter<point>`,
// `less<>`, `formatter<std::vector<T>, char>`), or a plain identifier.
bool is_template_id_or_identifier(std::string_view s) {
  const size_t open = s.find('<');
  if (open == std::string_view::npos) return is_identifier(s);
  const std::string_view head = text::trim_end(s.substr(0, open));
  return is_identifier(head) && !is_declaration_keyword(head) && template_arguments_end(s, open) == s.size();
}

// The pieces of a name split at the "::" outside template arguments; an
// operator name is the last piece whatever it holds (`A::operator<<`).
std::vector<std::string_view> name_pieces(std::string_view name) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (depth == 0 && i == start && name.substr(i).starts_with("operator") && is_operator_name(name.substr(i))) break;
    const char c = name[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0 && name[i - 1] != '-') {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      pieces.push_back(name.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  pieces.push_back(name.substr(start));
  return pieces;
}

// Whether the declarator of a definition declares a function, through
// pointer declarators (`*make(int)`), rather than a bare name.
bool has_parameter_list(TSNode declarator) {
  TSNode n = declarator;
  while (is_named_kind(n, "pointer_declarator")) n = field(n, "declarator");
  return is_named_kind(n, "function_declarator");
}

// The function declarator a definition's declarator holds, through the
// pointer and reference declarators of its return type (`*make(int)`,
// `&get()`); null when it holds none.
// Whether the text before `at` ends, white space aside, with a name or a
// template's closing '>' (`index{`, `base<T>{`).
bool follows_name(std::string_view text, size_t at) {
  const std::string_view before = text::trim_end(text.substr(0, at));
  if (before.empty()) return false;
  const char last = before.back();
  return last == '>' || last == '_' || std::isalnum(static_cast<unsigned char>(last));
}

TSNode function_declarator_of(TSNode declarator) {
  TSNode n = declarator;
  while (is_named_kind(n, "pointer_declarator") || is_named_kind(n, "reference_declarator")) {
    n = is_null(field(n, "declarator")) ? ts_node_named_child(n, 0) : field(n, "declarator");
  }
  return is_named_kind(n, "function_declarator") ? n : TSNode{};
}

// Where the body of a definition opens in `text`, searched from `from`
// (just after its declarator); text.size() when it does not. Braces inside
// parentheses belong to what stands before the body (`-> decltype(T{})`),
// and so do those of a member initializer (`: index{id}, names{{1, 2}}`):
// after a constructor's ':' a brace that follows a name initializes it.
size_t own_body_start(std::string_view text, size_t from) {
  bool initializers = false;
  int parens = 0;
  int initializer_braces = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == ')') {
      parens += c == '(' ? 1 : -1;
    } else if (parens > 0) {
      continue;
    } else if (c == ':') {
      initializers = initializers || !((i > 0 && text[i - 1] == ':') || (i + 1 < text.size() && text[i + 1] == ':'));
    } else if (c == '}' && initializer_braces > 0) {
      --initializer_braces;
    } else if (c == '{') {
      if (initializer_braces == 0 && !(initializers && follows_name(text, i))) return i;
      ++initializer_braces;
    }
  }
  return text.size();
}

// Where a definition the parser stretched over code after it really ends.
// A K&R definition declares the names of its identifier list between its
// declarator and its body (`int f(a) int a; { … }`); a parameter list that
// holds no bare name leaves nothing to declare there, so a declaration or
// an error there is code misread, most often C++ read as C:
// `constexpr size_t capacity() const noexcept { return size; }` taken as
// a definition whose "body" is a later function's. Its own body is the
// braces written first after the declarator, closing before that "body".
// Nullopt for a definition read as written, and for one with no such
// braces: what stands between is then its own (a trailing return type,
// `-> int`, that C cannot read) and the body is its own.
std::optional<size_t> misread_definition_end(TSNode definition, TSNode declarator, std::string_view source) {
  const TSNode body = field(definition, "body");
  const TSNode function = function_declarator_of(declarator);
  if (is_null(body) || is_null(function)) return std::nullopt;
  const TSNode parameters = field(function, "parameters");
  if (is_null(parameters) || !is_null(first_child_of_kind(parameters, "identifier"))) return std::nullopt;
  const size_t from = ts_node_end_byte(declarator);
  const size_t to = ts_node_start_byte(body);
  const TSNode misread = first_child(definition, [&](TSNode c) {
    return ts_node_start_byte(c) >= from && ts_node_end_byte(c) <= to &&
           (is_named_kind(c, "declaration") || ts_node_is_error(c));
  });
  if (is_null(misread) || to > source.size()) return std::nullopt;
  const size_t open = own_body_start(source.substr(0, to), from);
  if (open >= to) return std::nullopt;
  int depth = 0;
  for (size_t i = open; i < to; ++i) {
    depth += source[i] == '{' ? 1 : source[i] == '}' ? -1 : 0;
    if (depth == 0) return i + 1;
  }
  return std::nullopt;
}

// The arguments a C++ definition takes. A parameter each; one with a
// default value may be left out, and `...` (C's or a pack) takes any number
// more; `(void)` takes none. A default is written where the function is
// first declared, so a definition without one may still have them in a
// declaration elsewhere (a header): then only its most is known, unless it
// sits in its class's body (`in_class`: the node holding the definition,
// or the template declaration holding it, is a class body; the caller
// knows it from its walk, tree-sitter only by a search from the root).
std::optional<Arity> c_arity(TSNode declarator, bool in_class, std::string_view source) {
  const TSNode function = function_declarator_of(declarator);
  if (is_null(function)) return std::nullopt;
  Arity arity;
  uint32_t all = 0;
  bool defaults = false;
  bool any_number = false;
  for_each_child(field(function, "parameters"), [&](TSNode p) {
    const std::string_view k = kind(p);
    const bool required = k == "parameter_declaration" && text::trim(node_view(p, source)) != "void";
    const bool optional = k == "optional_parameter_declaration";
    all += required || optional ? 1 : 0;
    arity.least += required ? 1 : 0;
    defaults = defaults || optional;
    any_number = any_number || k == "variadic_parameter_declaration" || k == "...";
  });
  if (!defaults && !in_class) arity.least = 0;
  if (!any_number) arity.most = all;
  return arity;
}

// The arguments the other overloads of `name` take, as the class or
// namespace body that defines it declares them without a body of their
// own (`void handle(Expr const&);` beside a template `handle` defined
// there). A member defined in its class is declared nowhere else in it, so
// every such declaration there is another overload; elsewhere one that
// differs in its parameters' types is.
// The types of a function declarator's parameters as written, each with
// the pointer and reference marks of its declarator (`E&` of `const E& e`,
// an array's brackets as the pointer it is); what tells an overload from
// another declaration of the same function. Spelled alike however spaced,
// and `(void)` lists none, as `()` does.
std::vector<std::string> parameter_types(TSNode declarator, std::string_view source) {
  std::vector<std::string> types;
  const TSNode function = function_declarator_of(declarator);
  if (is_null(function)) return types;
  for_each_child(field(function, "parameters"), [&](TSNode p) {
    if (!ts_node_is_named(p)) return;
    // A parameter without a type (a comment, C's `...`) is its text.
    const TSNode written = field(p, "type");
    std::string type;
    bool blank = false;
    for (const char c : text::trim(node_view(is_null(written) ? p : written, source))) {
      const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
      if (!space && blank) type += ' ';
      if (!space) type += c;
      blank = space;
    }
    const TSNode name = field(p, "declarator");
    if (!is_null(name)) {
      for (const char c : node_view(name, source)) {
        if (c == '*' || c == '&') type += c;
        if (c == '[') type += '*';
      }
    }
    types.push_back(std::move(type));
  });
  if (types.size() == 1 && types.front() == "void") types.clear();
  return types;
}

// Whether a declaration read with the C grammar may declare another
// overload of a function: C has none, so a declaration whose parameters C
// reads is a prototype of the function itself, however it spells them
// (`int f();` of `int f(int a) {…}`), or other code misread (`auto d =
// f(a, b);`). A header of C++ that the C grammar read best declares its
// overloads with what only C++ writes in their parameters (`const RE& re`,
// `::std::ostream* os`), which the grammar could not read there.
bool declares_c_overload(TSNode declarator) {
  const TSNode parameters = field(function_declarator_of(declarator), "parameters");
  return !is_null(parameters) && ts_node_has_error(parameters);
}

// The declarations of the class and namespace bodies of one file, by the
// name each declarator declares: a body's are listed once, when a
// definition in it first asks, so a file of many functions finds the
// overloads of each through a lookup, not a pass over all its siblings.
class DeclarationIndex {
 public:
  // A declarator and the declaration (or member declaration) holding it;
  // for a mock macro's line, no declarator but the arguments of the member
  // it declares.
  struct Declared {
    TSNode declaration;
    TSNode declarator;
    std::optional<Arity> mocked;
  };

  // The declarators of `body` (of its template declarations too) that
  // declare `name`, in order.
  std::span<const Declared> in(TSNode body, std::string_view name, std::string_view source) {
    const auto [at, added] = bodies_.try_emplace(body.id);
    if (added) list(body, source, at->second);
    const auto found = at->second.find(name);
    if (found == at->second.end()) return {};
    return found->second;
  }

 private:
  using ByName = std::map<std::string, std::vector<Declared>, std::less<>>;

  static void list(TSNode body, std::string_view source, ByName& out) {
    const auto add = [&](TSNode member) {
      if (!is_named_kind(member, "field_declaration") && !is_named_kind(member, "declaration")) return;
      // A mock macro's line, whatever the parser made of its arguments.
      if (const auto mock = mocked_method(source.substr(ts_node_start_byte(member)))) {
        out[std::string(mock->name)].push_back({member, TSNode{}, mock->arity});
        return;
      }
      for_each_field_child(member, "declarator", [&](TSNode declarator) {
        out[c_declarator_name(declarator, source)].push_back({member, declarator, std::nullopt});
      });
    };
    for_each_child(body, [&](TSNode member) {
      if (is_named_kind(member, "template_declaration")) {
        for_each_child(member, add);
      } else {
        add(member);
      }
    });
  }

  std::map<const void*, ByName> bodies_;  // by the body's node id
};

// `body` is the node holding the definition, or holding the template
// declaration that holds it.
std::vector<Arity> declared_overloads(TSNode definition, TSNode body, std::string_view name,
                                      std::string_view source, DeclarationIndex& index) {
  std::vector<Arity> found;
  if (is_null(body)) return found;
  // Outside a class, a declaration of the same parameters declares the
  // definition itself (a forward declaration).
  const bool in_class = is_named_kind(body, "field_declaration_list");
  const bool read_as_c = ts_node_language(definition) == ts_language(Grammar::C);
  const std::vector<std::string> own = parameter_types(field(definition, "declarator"), source);
  for (const DeclarationIndex::Declared& declared : index.in(body, name, source)) {
    // A mock macro in a class body declares a member of C++, however the
    // file was read.
    if (declared.mocked) {
      if (in_class) found.push_back(*declared.mocked);
      continue;
    }
    if (read_as_c && !declares_c_overload(declared.declarator)) continue;
    if (!in_class && parameter_types(declared.declarator, source) == own) continue;
    if (auto arity = c_arity(declared.declarator, in_class, source)) found.push_back(*arity);
  }
  return found;
}

// The arguments of a call; none when a pack is expanded into them.
std::optional<uint32_t> c_arguments(TSNode call) {
  const TSNode list = field(call, "arguments");
  if (!is_null(first_child_of_kind(list, "parameter_pack_expansion"))) return std::nullopt;
  return count_arguments(list);
}

// Where the balanced template arguments that close just before `end` (at
// a '>') open; npos when they do not open within the text.
size_t template_arguments_start(std::string_view text, size_t end) {
  int depth = 0;
  for (size_t i = end; i-- > 0;) {
    if (text[i] == '>') ++depth;
    if (text[i] == '<' && --depth == 0) return i;
    if (text[i] == ';' || text[i] == '{' || text[i] == '}') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Where the "::"-joined path a grammar that cannot read it (C's, for a
// header that holds C++) leaves in front of a plain callee begins: at
// `std` of `std::isfinite(x)`, at the first "::" of `::f(x)`; `callee`
// itself when no "::" stands just before it. Pieces may carry template
// arguments (`basic<T>::f`); at most 16 pieces are read back.
size_t unread_path_start(std::string_view source, size_t callee) {
  const auto skip_blanks = [&](size_t j) {
    while (j > 0 && (source[j - 1] == ' ' || source[j - 1] == '\t')) --j;
    return j;
  };
  size_t start = callee;
  for (int pieces = 0; pieces < 16; ++pieces) {
    size_t j = skip_blanks(start);
    if (j < 2 || source.substr(j - 2, 2) != "::") break;
    start = j - 2;
    j = skip_blanks(start);
    if (j > 0 && source[j - 1] == '>') {
      const size_t open = template_arguments_start(source, j);
      if (open == std::string_view::npos) break;
      j = skip_blanks(open);
    }
    size_t word = j;
    while (word > 0 && (is_identifier_start(static_cast<unsigned char>(source[word - 1])) ||
                        std::isdigit(static_cast<unsigned char>(source[word - 1])))) {
      --word;
    }
    if (word == j || !is_identifier(source.substr(word, j - word))) break;
    start = word;
  }
  return start;
}

}  // namespace

bool is_c_symbol_name(std::string_view name) {
  if (name.find('\n') != std::string_view::npos) return false;
  if (name.starts_with("::")) name.remove_prefix(2);
  const std::vector<std::string_view> pieces = name_pieces(name);
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (!is_template_id_or_identifier(pieces[i])) return false;
  }
  const std::string_view last = pieces.back();
  if (is_operator_name(last)) return true;
  const std::string_view plain = last.starts_with('~') ? last.substr(1) : last;
  return is_template_id_or_identifier(plain) && !is_declaration_keyword(plain);
}


namespace {

// Why a text that is not a name was left out (is_c_symbol_name is false).
SkippedName why_not_a_name(std::string_view name) {
  if (name.find('\n') != std::string_view::npos) return SkippedName::OverLines;
  const std::string_view last = name_pieces(name.starts_with("::") ? name.substr(2) : name).back();
  return is_declaration_keyword(last) ? SkippedName::Keyword : SkippedName::NotAName;
}

// Whether a name is written as a macro's is: capitals, digits and '_'
// (`API`, `LEVELDB_EXPORT`).
bool macro_like(std::string_view name) {
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  return name.size() > 1 && std::any_of(name.begin(), name.end(), capital) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return capital(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Whether an expression statement reads as a member declaration: a call
// of a plain name without arguments, or its `~` (`Env();`, `~Table();`).
// A call with arguments there is as often a statement of a function body
// the parser lost (C code dense with macros) or a macro generating one.
bool reads_as_member_declaration(TSNode statement) {
  TSNode e = ts_node_named_child(statement, 0);
  if (is_named_kind(e, "unary_expression")) e = field(e, "argument");
  return is_named_kind(e, "call_expression") && is_named_kind(field(e, "function"), "identifier") &&
         ts_node_named_child_count(field(e, "arguments")) == 0;
}

// A class, struct or union whose first name is an export macro, which the
// parser took for the class's name (`class SPDLOG_API logger { … }` read as
// a function `logger` returning `class SPDLOG_API`, its bases lost in error
// nodes): the class's own name, the last of those written after the macro,
// and the node the whole declaration spans.
struct MisreadRecord {
  std::string_view name;
  TSNode whole;
};

// The misread record `specifier` stands for; none where it reads as written.
// Only shapes that cannot be what they seem count: names followed by a base
// clause or `final`; by a body where the parser saw a function's (a
// function needs a parameter list), after a template-id (no variable's
// name), or that holds declarations (no initializer's braces do); by ';'
// in an explicit instantiation (which declares nothing), or after a
// `class` whose first name is written as a macro's (`class API logger;`
// declares logger: C++ code names no variable so). A brace-initialised
// variable (`struct stat st{};`) reads as written. `whole` is the
// specifier's parent, which the caller's walk knows.
std::optional<MisreadRecord> misread_record(TSNode specifier, TSNode whole, std::string_view source) {
  if (!is_record_specifier(specifier) || !is_null(field(specifier, "body"))) return std::nullopt;
  const TSNode name = field(specifier, "name");
  if (is_null(name) || is_null(whole) || !ts_node_eq(field(whole, "type"), specifier)) return std::nullopt;
  const bool in_function = is_named_kind(whole, "function_definition");
  const bool instantiation = is_named_kind(whole, "template_instantiation");
  if (!in_function && !instantiation && !is_named_kind(whole, "declaration") &&
      !is_named_kind(whole, "field_declaration")) {
    return std::nullopt;
  }
  const NamesAfter after = names_after(source, ts_node_end_byte(name));
  if (after.names.empty()) return std::nullopt;
  const std::string_view last = after.names.back();
  const bool misread =
      after.end == ':' || after.end == 'f' ||
      (after.end == '{' && (in_function || last.find('<') != std::string_view::npos ||
                            braces_hold_declaration(source, after.at))) ||
      (after.end == ';' && (instantiation || (is_named_kind(specifier, "class_specifier") &&
                                              macro_like(node_view(name, source)))));
  if (!misread) return std::nullopt;
  return MisreadRecord{last, whole};
}

// The main walk; the enclosing name of a node is the caller of the calls
// beneath it.
class CWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

  // Walks the subtree of `node` with `enclosing` as its enclosing name.
  void run_within(TSNode node, std::string_view enclosing) {
    run(node, Context{intern(std::string(enclosing)), kNone});
  }

 private:
  void visit(TSNode n, const Context& ctx, const Descend& descend) override {
    // Every node passes here: its kind is read once.
    const std::string_view k = is_named(n) ? kind(n) : std::string_view{};
    // Read from the walk's path: tree-sitter finds a parent by a search
    // from the root, at a cost that grows with the depth.
    const Ancestors up = descend.ancestors();
    if (const auto type_kind = type_symbol_kind(n)) {
      if (const auto misread = misread_record(n, up.up(0), src_)) {
        // Named as written after the macro, spanning the whole declaration.
        if (readable(misread->name)) add_symbol(std::string(misread->name), misread->whole, *type_kind);
      } else if (const TSNode name = field(n, "name"); !is_null(name) && readable(node_view(name, src_))) {
        add_symbol(node_text(name, src_), n, *type_kind);
      }
    } else if ((k == "function_definition" || k == "declaration" || k == "field_declaration") &&
               misread_record(field(n, "type"), n, src_)) {
      // A class the parser read as a function or a variable: its type
      // names it, its "body" or initializer holds the members, whose
      // declarations (`~Table();`, `Env();`) read as calls; only the
      // bodies of its member functions hold calls.
      descend(n, Context{ctx.scope, class_body()});
      return;
    } else if (k == "expression_statement" && reads_as_member_declaration(n) &&
               (is_named_kind(up.up(0), "translation_unit") || is_named_kind(up.up(0), "declaration_list"))) {
      // No statement stands outside a function: `WriteBatch();` at a
      // file's or a namespace's level is a member declaration of a class
      // body the parser closed early, and no call.
      descend(n, Context{ctx.scope, class_body()});
      return;
    } else if (k == "function_definition") {
      const TSNode decl = field(n, "declarator");
      std::string name = is_null(decl) ? std::string() : c_declarator_name(decl, src_);
      if (!name.empty() && !is_c_symbol_name(name)) {
        // Walked like a definition without a name: its calls stay with the
        // enclosing name.
        const SkippedName why = why_not_a_name(name);
        out_.skipped_names.add(why, std::move(name));
      } else if (!name.empty() && !has_parameter_list(decl)) {
        // A "definition" without a parameter list is code the parser
        // misread (`MACRO detail {`).
        out_.skipped_names.add(SkippedName::NoParameters, std::move(name));
      } else if (!name.empty()) {
        // Only the body is walked: calls in parameters and member
        // initialisers are not attributed to the function.
        ExtractedSymbol& symbol = add_symbol(name, n, NodeType::Function);
        const TSNode holder = body_of(up);
        symbol.parameters = c_arity(decl, is_named_kind(holder, "field_declaration_list"), src_);
        symbol.parameter_types = argument_types_.parameters_of(n, visited_ancestors());
        symbol.declared_overloads = declared_overloads(n, holder, name, src_, declarations_);
        if (const auto end = misread_definition_end(n, decl, src_)) {
          symbol.span = span_until(n, *end);
          descend_misread(n, *end, ctx, descend);
          return;
        }
        if (const TSNode body = field(n, "body"); !is_null(body)) {
          descend(body, Context{intern(std::move(name)), kNone});
        }
        return;
      }
    } else if (k == "lambda_expression") {
      descend(n, Context{anonymous_scope(n, ctx, descend), kNone});
      return;
    } else if (k == "call_expression") {
      if (ctx.container == kNone) record_call(n, scope_of(ctx));
    } else if (k == "preproc_include") {
      record_include(n);
    }
    descend(n, ctx);
  }

  // The span of `n` cut to end at byte `end` within it.
  SourceSpan span_until(TSNode n, size_t end) const {
    SourceSpan span = node_span(n);
    const std::string_view text = src_.substr(span.start_byte, end - span.start_byte);
    const size_t newlines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const size_t last = text.rfind('\n');
    span.end_byte = end;
    span.end_line = span.start_line + static_cast<uint32_t>(newlines);
    span.end_column = last == std::string_view::npos ? span.start_column + static_cast<uint32_t>(text.size())
                                                     : static_cast<uint32_t>(text.size() - last);
    return span;
  }

  // Walks what the parser took into a misread definition after its own
  // text (which ends at `end`) as the enclosing scope's, so no later
  // function's calls are drawn from this one. Its own text, misread, is
  // not walked: what reads as a call there is a misreading too.
  void descend_misread(TSNode n, size_t end, const Context& around, const Descend& descend) {
    descend(n, around, [&](TSNode c) { return ts_node_end_byte(c) > end; });
  }

  // Whether the text is a name; counts it as skipped, by why, when not
  // (a name over several lines, what the parser took for one).
  bool readable(std::string_view text) {
    if (is_c_symbol_name(text)) return true;
    out_.skipped_names.add(why_not_a_name(text), std::string(text));
    return false;
  }

  // `p->close()` calls close with the path p->close; `make<int>(x)` ends in
  // '>' and names no target, so it records nothing.
  void record_call(TSNode call, std::string_view caller) {
    const TSNode fn = field(call, "function");
    if (is_null(fn)) return;
    if (is_long_callee(fn)) {
      ExternalReference& ref = add_long_callee_call(out_, std::string(caller), fn, call, src_, ".:>");
      ref.arguments = c_arguments(call);
      if (ref.arguments) ref.argument_types = argument_types_.of(field(call, "arguments"), call, visited_ancestors());
      return;
    }
    std::string_view callee = node_view(fn, src_);
    if (is_named_kind(fn, "identifier")) {
      // A path the grammar could not read is still the call's qualifier.
      const size_t start = unread_path_start(src_, ts_node_start_byte(fn));
      callee = src_.substr(start, ts_node_end_byte(fn) - start);
    }
    const size_t cut = callee.find_last_of(".:>");
    const std::string_view target = cut == std::string_view::npos ? callee : callee.substr(cut + 1);
    if (target.empty()) return;
    ExternalReference& ref =
        add_reference(std::string(caller), std::string(target), call, EdgeType::Calls);
    if (callee.find('.') != std::string_view::npos || callee.find("::") != std::string_view::npos ||
        callee.find("->") != std::string_view::npos) {
      ref.qualified_path = std::string(callee);
    }
    if (is_named_kind(fn, "field_expression") && node_view(field(fn, "operator"), src_) == ".") {
      ref.constructed_class = constructed_class(field(fn, "argument"), src_);
    }
    if (ref.constructed_class.empty()) ref.written_type = receiver_classes_.of(fn, visited_ancestors());
    ref.arguments = c_arguments(call);
    if (ref.arguments) ref.argument_types = argument_types_.of(field(call, "arguments"), call, visited_ancestors());
  }

  // `#include <a/b.h>` imports "<a/b.h>", `#include "b.h"` imports "b.h";
  // a macro include names no path and imports nothing.
  void record_include(TSNode include) {
    for_each_child(include, [&](TSNode c) {
      const bool angled = is_named_kind(c, "system_lib_string");
      if (!angled && !is_named_kind(c, "string_literal")) return;
      std::string_view path = node_view(c, src_);
      const char open = angled ? '<' : '"';
      const char close = angled ? '>' : '"';
      if (path.size() > 1 && path.front() == open && path.back() == close) {
        path = path.substr(1, path.size() - 2);
      }
      if (path.empty()) return;
      ExtractedImport imp;
      imp.specifier = angled ? "<" + std::string(path) + ">" : std::string(path);
      imp.imported_names.push_back(include_stem(path));
      imp.position = node_position(include);
      out_.imports.push_back(std::move(imp));
    });
  }

  // The node holding a definition whose ancestors are `up`, or holding
  // the template declaration that holds it.
  static TSNode body_of(const Ancestors& up) {
    return is_named_kind(up.up(0), "template_declaration") ? up.up(1) : up.up(0);
  }

  // The mark of a misread class's members outside their functions' bodies
  // (as the context's container): what reads as a call there is a
  // declaration.
  int class_body() {
    if (class_body_ == kNone) class_body_ = intern("<class body>");
    return class_body_;
  }

  // The types the calls' arguments are written with.
  ArgumentTypes argument_types_{Language::Cpp, src_};
  // The declarations of the bodies definitions are found in.
  DeclarationIndex declarations_;
  int class_body_ = kNone;
  // The classes calls' objects are declared with.
  CReceiverClasses receiver_classes_{src_};
};

// The interface pass; the context is the innermost enclosing class as an
// index into a pool of class names (kNoName outside any class).
class CInterfaceWalk {
 public:
  CInterfaceWalk(std::string_view source, CInterface& out) : source_(source), out_(out) {}

  void run(TSNode node) {
    walk_preorder(node, kNoName,
                  [this](TSNode n, int cls, const auto& descend) { visit(n, cls, descend); });
  }

 private:
  std::string_view class_name(int cls) const {
    return cls == kNoName ? std::string_view() : std::string_view(classes_[cls]);
  }

  template <class Descend>
  void visit(TSNode n, int cls, const Descend& descend) {
    if (is_named_kind(n, "declaration") || is_named_kind(n, "field_declaration")) {
      if (!has_static_storage(n, source_)) {
        for_each_field_child(n, "declarator", [&](TSNode d) {
          if (!contains_function_declarator(d)) return;
          if (auto name = c_qualified_function_name(d, source_, class_name(cls))) {
            out_.declares.push_back(std::move(*name));
          }
        });
      }
      descend(n, cls, is_record_specifier);
    } else if (is_record_specifier(n)) {
      const TSNode name = field(n, "name");
      std::string text = is_null(name) ? std::string() : node_text(name, source_);
      if (!text.empty()) {
        classes_.push_back(std::move(text));
        cls = static_cast<int>(classes_.size()) - 1;
      }
      descend(n, cls);
    } else if (const auto misread = is_named_kind(n, "function_definition")
                                        ? misread_record(field(n, "type"), n, source_)
                                        : std::nullopt) {
      // A class the parser read as a function: its members are declared in
      // the class its type names.
      classes_.emplace_back(misread->name);
      descend(n, static_cast<int>(classes_.size()) - 1);
    } else if (is_named_kind(n, "function_definition")) {
      if (has_static_storage(n, source_)) return;
      const TSNode decl = field(n, "declarator");
      if (is_null(decl)) return;
      if (auto name = c_qualified_function_name(decl, source_, class_name(cls))) {
        out_.defines.push_back(std::move(*name));
      }
    } else {
      descend(n, cls);
    }
  }

  std::string_view source_;
  CInterface& out_;
  std::vector<std::string> classes_;
};

}  // namespace

void extract_c_cpp(TSNode node, std::string_view source, FileExtraction& out,
                   std::string_view enclosing) {
  CWalk(source, out).run_within(node, enclosing);
}

void collect_c_interface(TSNode node, std::string_view source, FileExtraction& out) {
  CInterfaceWalk(source, out.c_interface).run(node);
}

void extract_c_cpp_file(TSNode root, std::string_view source, FileExtraction& out) {
  extract_c_cpp(root, source, out, kModuleScope);
  collect_c_interface(root, source, out);
}

std::string c_declarator_name(TSNode declarator, std::string_view source) {
  TSNode n = declarator;
  while (!is_null(n)) {
    if (is_named_kind(n, "identifier") || is_named_kind(n, "field_identifier") ||
        is_named_kind(n, "qualified_identifier")) {
      return node_text(n, source);
    }
    if (!is_named_kind(n, "pointer_declarator") && !is_named_kind(n, "function_declarator")) break;
    n = field(n, "declarator");
  }
  return {};
}

std::optional<std::string> c_qualified_function_name(TSNode declarator, std::string_view source,
                                                      std::string_view innermost_class) {
  const std::string name = c_declarator_name(declarator, source);
  std::vector<std::string_view> pieces;
  std::string_view rest = text::trim(name);
  while (true) {
    const size_t sep = rest.find("::");
    const std::string_view piece = text::trim(rest.substr(0, sep));
    if (!piece.empty()) pieces.push_back(piece);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 2);
  }
  if (pieces.empty()) return std::nullopt;
  if (pieces.size() == 1) {
    if (innermost_class.empty()) return std::string(pieces[0]);
    return std::string(innermost_class) + "::" + std::string(pieces[0]);
  }
  return std::string(pieces[pieces.size() - 2]) + "::" + std::string(pieces.back());
}

bool has_static_storage(TSNode node, std::string_view source) {
  bool found = false;
  for_each_child(node, [&](TSNode c) {
    if (is_named_kind(c, "storage_class_specifier") && text::trim(node_view(c, source)) == "static") {
      found = true;
    }
  });
  return found;
}

bool contains_function_declarator(TSNode declarator) {
  // Any order finds the same answer; an explicit stack keeps deep nesting
  // such as `((((f))))(int)` off the call stack.
  std::vector<TSNode> pending{declarator};
  while (!pending.empty()) {
    const TSNode n = pending.back();
    pending.pop_back();
    if (is_named_kind(n, "function_declarator")) return true;
    if (is_named_kind(n, "init_declarator") || is_named_kind(n, "array_declarator") ||
        is_named_kind(n, "pointer_declarator") || is_named_kind(n, "reference_declarator") ||
        is_named_kind(n, "parenthesized_declarator")) {
      for_each_child(n, [&](TSNode c) { pending.push_back(c); });
    }
  }
  return false;
}

}  // namespace ostrel
