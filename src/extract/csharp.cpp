#include "extract/csharp.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
#include "extract/argument_types.h"
#include "extract/grammar_facts.h"
#include "extract/local_types.h"
#include "extract/scoped_walk.h"
#include "extract/syntax.h"
#include "util/text.h"

namespace ostrel {

namespace {

// The first access keyword decides: `protected internal` is Public,
// `private protected` Private, `internal` PublicCrate; none is Private.
Visibility csharp_visibility(TSNode decl, std::string_view source) {
  std::optional<Visibility> found;
  for_each_child(decl, [&](TSNode c) {
    const std::string_view k = kind(c);
    if (found || (k != "modifier" && k != "public" && k != "private" && k != "internal" &&
                  k != "protected")) {
      return;
    }
    const std::string_view t = node_view(c, source);
    if (t.find("public") != std::string_view::npos) {
      found = Visibility::Public;
    } else if (t.find("private") != std::string_view::npos) {
      found = Visibility::Private;
    } else if (t.find("protected") != std::string_view::npos) {
      found = Visibility::Public;
    } else if (t.find("internal") != std::string_view::npos) {
      found = Visibility::PublicCrate;
    }
  });
  return found.value_or(Visibility::Private);
}

bool is_type_name(TSNode n) {
  const std::string_view k = kind(n);
  return k == "identifier" || k == "generic_name" || k == "qualified_name";
}

// A base type as its declaration is named: without type arguments or white
// space (`Visitor<TextWriter, bool>` is Visitor, `Outer<T>.Inner` is
// Outer.Inner), its namespace kept (`Acme.Events.Visitor<int>` is
// Acme.Events.Visitor).
std::string base_type_name(std::string_view written) {
  std::string name;
  int depth = 0;
  for (const char c : written) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      depth = std::max(depth - 1, 0);
    } else if (depth == 0 && !std::isspace(static_cast<unsigned char>(c))) {
      name += c;
    }
  }
  return name;
}

// `using [global] [static] [Alias =] Name;`: the import it makes, if any.
std::optional<ExtractedImport> using_import(TSNode n, std::string_view source) {
  std::optional<std::string_view> alias_candidate;
  std::optional<std::string_view> name;
  bool is_alias = false;
  for_each_child(n, [&](TSNode c) {
    const std::string_view k = kind(c);
    if (k == ";" || k == "global" || k == "static" || k == "using" || k == "comment") return;
    if (k == "=") {
      is_alias = true;
    } else if (k == "identifier" && !is_alias && !alias_candidate && !name) {
      alias_candidate = node_view(c, source);
    } else {
      name = node_view(c, source);
    }
  });
  ExtractedImport import;
  if (is_alias) {
    if (!name) return std::nullopt;
    if (alias_candidate) import.alias = std::string(*alias_candidate);
  } else if (!name) {
    name = alias_candidate;
  }
  const std::string_view specifier = text::trim(name.value_or(""));
  // An empty name or a tuple alias (`using P = (int, int);`) imports nothing.
  if (specifier.empty() || specifier.front() == '(') return std::nullopt;
  import.specifier = std::string(specifier);
  import.imported_names = {std::string(text::after_last(specifier, '.'))};
  import.position = node_position(n);
  return import;
}

const GrammarFacts& kFacts = grammar_facts(Language::CSharp);

// What a C# function (a method, a constructor, a local function, a lambda,
// an anonymous method, an accessor, an operator, a destructor) binds in its
// own scope: its parameters over the whole of it, and a local
// variable (declared, a `foreach` or `catch` variable, an `out var`) from
// its declaration to the end of the block around it. Functions nested in
// it bind their own names.
LocalNames csharp_local_names(TSNode fn, std::optional<Ancestors> above, std::string_view source) {
  using Kind = LocalNames::Kind;
  LocalNames names;
  const auto bind_name = [&](TSNode name, Kind k, uint32_t from, uint32_t to) {
    if (is_named_kind(name, "identifier")) names.bind(node_view(name, source), k, from, to);
  };
  const uint32_t fn_start = ts_node_start_byte(fn);
  const uint32_t fn_end = ts_node_end_byte(fn);
  walk_preorder(fn, above, fn_end, [&](TSNode n, uint32_t block_end, const walk_detail::Descend<uint32_t>& descend) {
    const std::string_view k = kind(n);
    if (binds_apart(kFacts, k) && !ts_node_eq(n, fn)) return;
    if (k == "parameter") return bind_name(field(n, "name"), Kind::Parameter, fn_start, fn_end);
    if (k == "implicit_parameter") return names.bind(node_view(n, source), Kind::Parameter, fn);
    if (k == "variable_declarator" || k == "declaration_expression" || k == "catch_declaration") {
      bind_name(field(n, "name"), Kind::Value, ts_node_start_byte(n), block_end);
    } else if (k == "foreach_statement") {
      bind_name(field(n, "left"), Kind::Value, ts_node_start_byte(n), ts_node_end_byte(n));
    }
    descend(n, k == "block" ? ts_node_end_byte(n) : block_end);
  });
  return names;
}

class CSharpWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

 protected:
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    const std::string_view k = kind(n);
    if (k == "class_declaration" || k == "record_declaration" || k == "interface_declaration") {
      if (const auto name = record_type(n, at)) {
        ctx.container = *name;
        note_members(n, ctx.container);
        return descend_body(n, ctx, descend);
      }
    } else if (k == "method_declaration" || k == "constructor_declaration") {
      if (const auto name = record_method(n, at)) {
        ctx.scope = *name;
        functions_.add(ctx.scope, at.scope, n, descend.ancestors());
        return descend_body(n, ctx, descend);
      }
    } else if (k == "local_function_statement") {
      if (const auto name = record_local_function(n)) {
        ctx.scope = *name;
        functions_.add(ctx.scope, at.scope, n, descend.ancestors());
      }
    } else if (k == "lambda_expression" || k == "anonymous_method_expression") {
      ctx.scope = anonymous_scope(n, at, descend);
      // One too deep to be named is part of the function around it.
      if (ctx.scope != at.scope) functions_.add(ctx.scope, at.scope, n, descend.ancestors());
    } else if (k == "invocation_expression") {
      // The callee (for the calls of a chain) and the arguments are walked.
      record_invocation(n, at);
    } else if (k == "using_directive") {
      if (auto import = using_import(n, src_)) out_.imports.push_back(std::move(*import));
    } else if (k == "namespace_declaration") {
      record(n, NodeType::Module, Visibility::Public, nullptr);
    } else if (k == "enum_declaration") {
      record(n, NodeType::Enum, csharp_visibility(n, src_), container_of(at));
    } else if (k == "object_creation_expression") {
      record_creation(n, at);
    } else if (is_function(kFacts, k)) {
      // An accessor, an operator or a destructor: a function of its own to
      // the names it binds, whose calls keep the enclosing name.
      ctx.scope = intern(std::string(scope_of(at)));
      functions_.add(ctx.scope, at.scope, n, descend.ancestors());
    }
    descend(n, ctx);
  }

 private:
  static void descend_body(TSNode n, const Context& ctx, const Descend& descend) {
    const TSNode body = field(n, "body");
    if (!is_null(body)) descend(body, ctx);
  }

  // Appends the symbol of a declaration; null for a declaration without a
  // name.
  ExtractedSymbol* record(TSNode n, NodeType type, Visibility visibility, const std::string* parent) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return nullptr;
    ExtractedSymbol& sym = add_symbol(node_text(name, src_), n, type);
    if (parent) sym.parent = *parent;
    sym.visibility = visibility;
    return &sym;
  }

  // Classes and records with their base types (base class and interfaces
  // alike), and interfaces, whose bases are not recorded; returns the name
  // for the body's context.
  std::optional<int> record_type(TSNode n, const Context& ctx) {
    const bool is_interface = kind(n) == "interface_declaration";
    const ExtractedSymbol* sym = record(n, is_interface ? NodeType::Interface : NodeType::Class,
                                       csharp_visibility(n, src_), container_of(ctx));
    if (!sym) return std::nullopt;
    const std::string name = sym->name;
    if (!is_interface) {
      // A base both branches of conditional compilation name is one base.
      std::set<std::string, std::less<>> bases;
      for_each_child(n, [&](TSNode list) {
        if (kind(list) != "base_list") return;
        for_each_child(list, [&](TSNode base) {
          if (!is_type_name(base)) return;
          const std::string written = base_type_name(node_view(base, src_));
          if (written.empty() || !bases.insert(written).second) return;
          set_dotted_target(add_reference(name, "", base, EdgeType::Implements), written);
        });
      });
    }
    return intern(name);
  }

  // Appends a method or constructor; returns the enclosing name of its body.
  std::optional<int> record_method(TSNode n, const Context& ctx) {
    const std::string* container = container_of(ctx);
    ExtractedSymbol* sym = record(n, NodeType::Method, csharp_visibility(n, src_), container);
    if (!sym) return std::nullopt;
    if (container) sym->qualified_name = *container + "." + sym->name;
    if (const TSNode explicit_of = first_child_of_kind(n, "explicit_interface_specifier"); !is_null(explicit_of)) {
      // The interface without the `.` after it, whatever way it is written.
      sym->explicit_interface = text::remove_white_space(text::trim_chars(node_view(explicit_of, src_), ". \t\r\n"));
    }
    sym->parameters = csharp_arity(field(n, "parameters"));
    sym->parameter_types = argument_types_.parameters_of(n, visited_ancestors());
    return intern(sym->qualified_name.value_or(sym->name));
  }

  std::optional<int> record_local_function(TSNode n) {
    ExtractedSymbol* sym = record(n, NodeType::Function, Visibility::Private, nullptr);
    if (!sym) return std::nullopt;
    sym->qualified_name = sym->name;
    sym->parameters = csharp_arity(field(n, "parameters"));
    sym->parameter_types = argument_types_.parameters_of(n, visited_ancestors());
    return intern(sym->name);
  }

  // A parameter each, but one with a default value may be left out and a
  // `params` array takes any number, none included; an extension method's
  // `this` parameter is its receiver when called as a method of it.
  Arity csharp_arity(TSNode parameters) const {
    Arity arity;
    uint32_t all = 0;
    bool params = false;
    bool extension = false;
    for_each_child(parameters, [&](TSNode p) {
      // The grammar writes a `params` array as the list's own tokens.
      if (kind(p) == "params") params = true;
      if (kind(p) != "parameter") return;
      ++all;
      if (is_null(first_child_of_kind(p, "="))) ++arity.least;
      for_each_named_child(p, [&](TSNode m) {
        if (kind(m) == "modifier" && node_view(m, src_) == "this" && all == 1) extension = true;
      });
    });
    if (extension && arity.least > 0) --arity.least;
    if (!params) arity.most = all;
    return arity;
  }

  // The callee is the function's text, white space removed:
  // items.Where(p).First() calls First on items.Where(p), and Where on items
  // when the walk reaches it.
  void record_invocation(TSNode n, const Context& ctx) {
    const TSNode function = field(n, "function");
    if (is_null(function)) return;
    if (is_long_callee(function)) {
      ExternalReference& ref = add_long_callee_call(out_, std::string(scope_of(ctx)), function, n, src_);
      ArgumentTypes::Written written = argument_types_.read(field(n, "arguments"), n, visited_ancestors());
      ref.arguments = written.count;
      ref.argument_types = std::move(written.types);
      return;
    }
    const std::string path = text::remove_white_space(node_view(function, src_));
    if (text::after_last(path, '.').empty()) return;
    ExternalReference& ref = add_reference(std::string(scope_of(ctx)), "", n, EdgeType::Calls);
    set_dotted_target(ref, path);
    if (is_named_kind(function, "member_access_expression")) {
      const TSNode object = field(function, "expression");
      ref.constructed_class = constructed_class(object, src_);
      mark_member_receiver(ref, object, ctx, ts_node_start_byte(n));
    }
    ArgumentTypes::Written written = argument_types_.read(field(n, "arguments"), n, visited_ancestors());
    ref.arguments = written.count;
    ref.argument_types = std::move(written.types);
    // A bare call of a parameter or a local variable calls its value (a
    // delegate), which hides any method of that name.
    if (is_named_kind(function, "identifier")) {
      ref.bound_locally = functions_.binds_value(ctx.scope, path, ts_node_start_byte(n));
    }
  }

  // Files the properties and fields the body of the type declaration `n`
  // declares under `container`, the type's own id, each with its
  // declared type as written.
  void note_members(TSNode n, int container) {
    const TSNode body = field(n, "body");
    if (is_null(body)) return;
    auto& members = members_[container];
    const auto note = [&](TSNode name, TSNode type) {
      if (is_named_kind(name, "identifier") && !is_null(type)) {
        members.emplace(node_view(name, src_), node_view(type, src_));
      }
    };
    for_each_named_child(body, [&](TSNode member) {
      const std::string_view k = kind(member);
      if (k == "property_declaration") return note(field(member, "name"), field(member, "type"));
      if (k != "field_declaration" && k != "event_field_declaration") return;
      const TSNode declaration = first_child_of_kind(member, "variable_declaration");
      if (is_null(declaration)) return;
      const TSNode type = field(declaration, "type");
      for_each_named_child(declaration, [&](TSNode declarator) {
        if (kind(declarator) == "variable_declarator") note(field(declarator, "name"), type);
      });
    });
  }

  // A call on a property or field of the calling class (`Logger.Write()` on
  // `static ILogger Logger { get; }`) is made on the member's value, which
  // hides a type of that name: the receiver is an object of the member's
  // declared type, not the class `Logger`. A parameter or local of that name
  // hides the member in turn.
  void mark_member_receiver(ExternalReference& ref, TSNode object, const Context& ctx, uint32_t at) {
    if (!is_named_kind(object, "identifier") || ctx.container == kNone) return;
    const auto members = members_.find(ctx.container);
    if (members == members_.end()) return;
    const std::string_view name = node_view(object, src_);
    const auto member = members->second.find(name);
    if (member == members->second.end() || functions_.binds_value(ctx.scope, name, at) != kUnbound) return;
    std::string type = base_type_name(member->second);
    while (!type.empty() && type.back() == '?') type.pop_back();
    const std::string_view cls = class_of_written_type(type);
    // A member named as its type (`Base64Encoder Base64Encoder`) reads as
    // either, both of that class.
    if (cls == name) return;
    ref.unnamed_receiver = true;
    ref.written_type = std::string(cls);
  }

  // new List<int>() uses List<int>; `new()` and array creations name no type.
  void record_creation(TSNode n, const Context& ctx) {
    const TSNode type = first_child(n, is_type_name);
    if (is_null(type)) return;
    add_reference(std::string(scope_of(ctx)), node_text(type, src_), n, EdgeType::Uses);
  }

  FunctionScopes functions_{
      {}, [this](TSNode fn, std::optional<Ancestors> above) { return csharp_local_names(fn, above, src_); },
      &out_.scopes_too_deep};
  // The types the calls' arguments are written with.
  ArgumentTypes argument_types_{Language::CSharp, src_};
  // By the id of a type declaration's name: its properties and fields,
  // each with its declared type as written.
  std::unordered_map<int, std::map<std::string_view, std::string_view, std::less<>>> members_;
};

// The type declarations of a tree whose header the grammar could not read:
// those whose base list conditional compilation splits (`class C : A` then
// `#if X , B #endif {`) hold an error, their later bases lost in it, and
// often their members too, or have no body, their members then following
// them as members of the namespace. Only subtrees holding an error are
// searched.
std::vector<TSNode> broken_type_headers(TSNode root) {
  std::vector<TSNode> found;
  std::vector<TSNode> stack;
  if (ts_node_has_error(root)) stack.push_back(root);
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    const std::string_view k = kind(n);
    const bool type = k == "class_declaration" || k == "record_declaration" || k == "interface_declaration";
    if (type && (is_null(field(n, "body")) || !is_null(first_child_of_kind(n, "ERROR")))) found.push_back(n);
    for_each_child(n, [&](TSNode c) {
      if (ts_node_has_error(c)) stack.push_back(c);
    });
  }
  return found;
}

// The lines of a C# text, read once for the search of split type headers:
// where each starts, where its last `{`, `;` or `}` stands, and where its
// directive starts when it is a preprocessor line (`#` first past blanks).
// Each header is then searched line by line without reading a line's
// bytes again, so a generated file of thousands of unclosed headers on one
// long line (or on lines without a brace) costs its size, not its square.
class HeaderLines {
 public:
  explicit HeaderLines(std::string_view text) {
    detail::header_search_steps += text.size();
    size_t start = 0;
    for (;;) {
      const size_t end = std::min(text.find('\n', start), text.size());
      Line line{static_cast<uint32_t>(start), kNone, kNone};
      const size_t first = text.find_first_not_of(" \t", start);
      if (first < end && text[first] == '#') line.directive = static_cast<uint32_t>(first);
      for (size_t k = end; k > start; --k) {
        if (text[k - 1] == '{' || text[k - 1] == ';' || text[k - 1] == '}') {
          line.last_stop = static_cast<uint32_t>(k - 1);
          break;
        }
      }
      lines_.push_back(line);
      if (end == text.size()) break;
      start = end + 1;
    }
  }

  // Blanks, in `text` (the text read), the preprocessor lines between the
  // start of a type declaration at `from` and the `{` of its body, keeping
  // every other byte (and so every position) as it is; true when it
  // blanked one. The header is searched for at most a few dozen lines.
  bool blank_directives(std::string& text, size_t from) const {
    constexpr size_t kHeaderLines = 64;
    auto at = std::upper_bound(lines_.begin(), lines_.end(), from,
                               [](size_t byte, const Line& l) { return byte < l.start; });
    size_t i = static_cast<size_t>(at - lines_.begin()) - 1;
    // A `{`, `;` or `}` after the start on the header's own line ends it.
    if (lines_[i].last_stop != kNone && lines_[i].last_stop >= from) return false;
    bool blanked = false;
    for (size_t n = 1; n < kHeaderLines && ++i < lines_.size() && lines_[i].start < text.size(); ++n) {
      ++detail::header_search_steps;
      const Line& line = lines_[i];
      if (line.directive != kNone) {
        const size_t end = i + 1 < lines_.size() ? lines_[i + 1].start - 1 : text.size();
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(line.directive),
                  text.begin() + static_cast<std::ptrdiff_t>(end), ' ');
        blanked = true;
      } else if (line.last_stop != kNone) {
        break;
      }
    }
    return blanked;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Line {
    uint32_t start;
    uint32_t last_stop;  // kNone: none on the line
    uint32_t directive;  // kNone: no preprocessor line
  };
  std::vector<Line> lines_;
};

}  // namespace

void extract_csharp_file(TSNode root, std::string_view source, FileExtraction& out) {
  // Both branches of a split base list are the type's bases: the text
  // without the directives of its header parses into the type it declares,
  // its members inside it. Parsed again only for such a file.
  std::string unsplit(source);
  bool blanked = false;
  const std::vector<TSNode> broken = broken_type_headers(root);
  if (!broken.empty()) {
    const HeaderLines lines(source);
    for (const TSNode type : broken) blanked |= lines.blank_directives(unsplit, ts_node_start_byte(type));
  }
  if (blanked) {
    ParserCache parsers;
    if (const SyntaxTree tree = parse_with_grammar(parsers, Grammar::CSharp, unsplit)) {
      return CSharpWalk(source, out).run(ts_tree_root_node(tree.get()));
    }
  }
  CSharpWalk(source, out).run(root);
}

}  // namespace ostrel
