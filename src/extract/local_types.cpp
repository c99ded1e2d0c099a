/*
 * Tells which class a local variable holds and whether a name called bare is bound locally. Two
 * small tables per function, one of types and one of names, feed two lookups that climb from a
 * function to those around it. One lookup scans a function when first asked about it. The other is
 * filled during a single walk of the file, which must announce each node's depth before anything
 * that node opens or binds, and it queues its questions until the walk is over. The last part
 * reads the text of type annotations into class names.
 */
#include "extract/local_types.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <initializer_list>

#include "util/text.h"

namespace ostrel {

// The first class given sticks and a different one marks the name unknown, a mark that nothing
// clears. With `x` typed A, then A again, find gives "A"; after a later B it gives the empty text
// for good. Classes are compared as whole text, so "A|B" and "A" count as two.
void LocalTypes::typed(std::string_view name, std::string_view cls) {
  if (cls.empty()) return unknown(name);
  // Creates the entry when the name is new. A name met before through declared has an empty class,
  // so the first real class still fills it.
  Binding& binding = bound_[std::string(name)];
  if (binding.cls.empty()) {
    binding.cls = std::string(cls);
  } else if (binding.cls != cls) {
    binding.unknown = true;
  }
}

// try_emplace leaves an existing entry alone, so `x = None` after `x = C()` keeps C.
void LocalTypes::declared(std::string_view name) { bound_.try_emplace(std::string(name)); }

void LocalTypes::unknown(std::string_view name) { bound_[std::string(name)].unknown = true; }

std::optional<std::string> LocalTypes::find(std::string_view name) const {
  const auto it = bound_.find(name);
  if (it == bound_.end()) return std::nullopt;
  // The empty text differs from no answer: callers that climb outwards stop at it, so an inner
  // variable of unknown class hides an outer one of the same name.
  return it->second.unknown ? std::string() : it->second.cls;
}

std::vector<std::pair<std::string, std::string>> single_classes(const LocalTypes& types,
                                                                std::vector<std::string> names) {
  // std::unique drops only neighbouring repeats, so the sort has to come first; it also gives the
  // result its order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::pair<std::string, std::string>> typed;
  for (std::string& name : names) {
    std::string cls = types.find(name).value_or("");
    if (cls.empty() || cls.find('|') != std::string::npos) continue;
    typed.emplace_back(std::move(name), std::move(cls));
  }
  return typed;
}

// Ranges pile up for a name and may overlap, since at settles which one wins. An empty name is
// dropped.
void LocalNames::bind(std::string_view name, Kind kind, uint32_t from, uint32_t to) {
  if (name.empty()) return;
  auto it = bound_.find(name);
  if (it == bound_.end()) it = bound_.emplace(std::string(name), std::vector<Binding>()).first;
  it->second.push_back(Binding{from, to, kind});
}

std::optional<LocalNames::Kind> LocalNames::at(std::string_view name, uint32_t byte) const {
  const auto it = bound_.find(name);
  if (it == bound_.end()) return std::nullopt;
  // The kinds are declared in the order in which they outrank each other.
  std::optional<Kind> found;
  for (const Binding& b : it->second) {
    // The range is half open and the highest kind wins. With a Parameter over [10, 90) and a Value
    // over [40, 90), byte 20 gives Parameter, byte 40 gives Value and byte 90 gives none.
    if (byte >= b.from && byte < b.to && (!found || b.kind > *found)) found = b.kind;
  }
  return found;
}

// Adding a scope number again replaces its entry, and with it the types and names already read.
void FunctionScopes::add(int scope, int parent, TSNode node, std::optional<Ancestors> above) {
  scopes_[scope] = Scope{parent, node, above, {}, {}};
}

std::string FunctionScopes::written_type(int scope, std::string_view name) {
  if (!scan_) return {};
  // Scopes only ever point to scopes opened before them, so the walk up ends.
  size_t looked = 0;
  // The climb ends at the first scope number that was never added, which is how it leaves the
  // outermost function.
  for (auto it = scopes_.find(scope); it != scopes_.end(); it = scopes_.find(it->second.parent)) {
    // Counts before reading: 256 scopes are read, and reaching a 257th gives up with an empty
    // answer.
    if (++looked > kMaxEnclosingScopes) {
      note_cut(scope);
      return {};
    }
    Scope& at = it->second;
    read(at, true);
    // Found with an empty class still counts as found and ends the climb.
    if (auto found = at.types->find(name)) return std::move(*found);
  }
  return {};
}

FunctionScopes::Lookup FunctionScopes::look_up(int scope, std::string_view name, uint32_t byte) {
  if (!bind_) return {};
  size_t looked = 0;
  // The same byte is asked of each function on the way out, so an outer binding counts only if its
  // range covers the place of the call.
  for (auto it = scopes_.find(scope); it != scopes_.end(); it = scopes_.find(it->second.parent)) {
    if (++looked > kMaxEnclosingScopes) {
      note_cut(scope);
      return {std::nullopt, true};
    }
    Scope& at = it->second;
    read(at, false);
    const auto kind = at.names->at(name, byte);
    // Nonlocal sends the search on to the next function out. Global is returned like any other
    // kind, which ends the search and reads as not a local value.
    if (kind && kind != LocalNames::Kind::Nonlocal) return {kind, false};
  }
  return {};
}

// Types and names are read and kept separately, so a type question never runs bind_ and a name
// question never runs scan_. Both callers check that their function is set first, because calling
// an empty std::function throws.
void FunctionScopes::read(Scope& at, bool types) {
  if (types && !at.types) at.types = scan_(at.node);
  if (!types && !at.names) at.names = bind_(at.node, at.above);
}

void FunctionScopes::note_cut(int scope) {
  if (!cut_) return;
  const auto it = scopes_.find(scope);
  cut_->add(it == scopes_.end() ? std::string() : "line " + std::to_string(node_position(it->second.node).line));
}

void WalkedScopes::visit_at(uint32_t depth) {
  // A node at the same depth as an open function or above it lies outside that function, so the
  // function ends here.
  while (!open_.empty() && open_.back().depth >= depth) {
    // Functions are stored in the order they open, so the newest index is the last one nested in
    // the function now closing. If function 0 holds functions 1 and 2, closing them all leaves 0
    // with last 2, and 1 and 2 with their own index.
    functions_[open_.back().function].last = functions_.size() - 1;
    open_.pop_back();
  }
}

void WalkedScopes::open(TSNode node, uint32_t depth, bool literal) {
  assert((open_.empty() || open_.back().depth < depth) && "visit_at first");
  functions_.push_back(Function{node, literal, functions_.size(), kNoFunction, {}, {}});
  open_.push_back(Open{functions_.size() - 1, depth});
}

// Climbs from the innermost open function to the nearest literal, or to the outermost function
// when there is none. With f, a literal and g open in that order, and g not a literal, the result
// is 1: the literal and g receive the binding and f does not. At least one function must be open,
// or the subtraction wraps.
size_t WalkedScopes::own_from() const {
  size_t from = open_.size() - 1;
  while (from > 0 && !functions_[open_[from].function].literal) --from;
  return from;
}

// Unlike bind and typed, this reaches just the function opened last, even when it is not a
// literal.
void WalkedScopes::parameter(std::string_view name, std::string_view cls) {
  assert(in_function());
  Function& fn = functions_[open_.back().function];
  fn.types.typed(name, cls);
  fn.names.bind(name, LocalNames::Kind::Parameter, fn.node);
  if (fn.literal && !name.empty()) bound_in_literals_[std::string(name)].push_back(open_.back().function);
}

void WalkedScopes::bind(std::string_view name, LocalNames::Kind kind, uint32_t from, uint32_t to) {
  assert(in_function());
  for (size_t i = own_from(); i < open_.size(); ++i) functions_[open_[i].function].names.bind(name, kind, from, to);
}

void WalkedScopes::typed(std::string_view name, std::string_view cls) {
  assert(in_function());
  const size_t from = own_from();
  for (size_t i = from; i < open_.size(); ++i) functions_[open_[i].function].types.typed(name, cls);
  // The function at `from` may be the outermost one and no literal; it is recorded only when it
  // is, since bound_nested looks for literals alone.
  const size_t literal = open_[from].function;
  if (functions_[literal].literal && !name.empty()) bound_in_literals_[std::string(name)].push_back(literal);
}

// The empty class makes LocalTypes::typed mark the name unknown, and going through typed also
// records the name for the enclosing literal.
void WalkedScopes::unknown(std::string_view name) { typed(name, {}); }

void WalkedScopes::name_scope(int scope, int parent) {
  assert(in_function());
  const size_t fn = open_.back().function;
  const auto around = scopes_.find(parent);
  // The parent scope must have been named already; otherwise the function has nothing around it
  // and lookups end there.
  functions_[fn].around = around == scopes_.end() ? kNoFunction : around->second;
  scopes_[scope] = fn;
}

void WalkedScopes::ask_type(int scope, std::string_view name, size_t tag) {
  const auto fn = scopes_.find(scope);
  // The scope is turned into a function now, so naming the same scope number again later does not
  // change this question.
  questions_.push_back(Question{fn == scopes_.end() ? kNoFunction : fn->second, std::string(name), 0, true, tag});
}

void WalkedScopes::ask_binding(int scope, std::string_view name, uint32_t byte, size_t tag) {
  const auto fn = scopes_.find(scope);
  questions_.push_back(Question{fn == scopes_.end() ? kNoFunction : fn->second, std::string(name), byte, false, tag});
}

// The callbacks must not ask new questions, as growing questions_ would invalidate the loop over
// it.
void WalkedScopes::answer(const std::function<void(size_t, std::string)>& type,
                          const std::function<void(size_t, LocalBinding)>& binding) {
  // Depth 0 closes every function still open, which settles each `last` that bound_nested relies
  // on.
  visit_at(0);
  for (auto& [name, literals] : bound_in_literals_) {
    // A literal can bind a name after a literal nested in it has done so, which leaves a list such
    // as {1, 0}. The binary search needs it sorted.
    std::sort(literals.begin(), literals.end());
    literals.erase(std::unique(literals.begin(), literals.end()), literals.end());
  }
  for (const Question& q : questions_) {
    if (q.type) {
      type(q.tag, type_of(q));
    } else {
      binding(q.tag, binding_of(q));
    }
  }
  questions_.clear();
}

bool WalkedScopes::bound_nested(size_t function, std::string_view name) const {
  const auto it = bound_in_literals_.find(name);
  if (it == bound_in_literals_.end()) return false;
  // Finds the first literal opened after `function` and checks that it lies inside it. For
  // literals {2, 5, 9}, function 2 with last 6 finds 5 and answers true; function 5 with last 5
  // finds 9 and answers false.
  const auto after = std::upper_bound(it->second.begin(), it->second.end(), function);
  return after != it->second.end() && *after <= functions_[function].last;
}

std::string WalkedScopes::type_of(const Question& q) {
  size_t looked = 0;
  for (size_t fn = q.function; fn != kNoFunction; fn = functions_[fn].around) {
    if (++looked > kMaxEnclosingScopes) {
      note_cut(q.function);
      return {};
    }
    // Comes before the function's own types: if `x` is typed C here but a literal nested inside
    // also binds `x`, the answer is the empty text, not C.
    if (bound_nested(fn, q.name)) return {};
    if (auto found = functions_[fn].types.find(q.name)) return std::move(*found);
  }
  return {};
}

LocalBinding WalkedScopes::binding_of(const Question& q) {
  size_t looked = 0;
  for (size_t fn = q.function; fn != kNoFunction; fn = functions_[fn].around) {
    if (++looked > kMaxEnclosingScopes) {
      note_cut(q.function);
      return kLookupCut;
    }
    const auto kind = functions_[fn].names.at(q.name, q.byte);
    // Both cases move outwards; a Function or Global binding instead ends the climb as kUnbound.
    if (!kind || kind == LocalNames::Kind::Nonlocal) continue;
    return kind == LocalNames::Kind::Parameter || kind == LocalNames::Kind::Value ? kBoundLocally : kUnbound;
  }
  return kUnbound;
}

void WalkedScopes::note_cut(size_t function) {
  if (cut_) cut_->add("line " + std::to_string(node_position(functions_[function].node).line));
}

std::string_view class_of_written_type(std::string_view written) {
  const size_t dot = written.rfind('.');
  if (dot != std::string_view::npos) written.remove_prefix(dot + 1);
  // Bytes from 0x80 up are accepted so that UTF-8 identifiers pass. The casts matter because the
  // cctype functions are undefined for negative char values.
  const bool identifier = !written.empty() && !std::isdigit(static_cast<unsigned char>(written.front())) &&
                          std::all_of(written.begin(), written.end(), [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
                                   static_cast<unsigned char>(c) >= 0x80;
                          });
  return identifier ? written : std::string_view{};
}

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The parts of `s` between the separators `sep` that no bracket encloses.
std::vector<std::string_view> split_top_level(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '[' || c == '(' || c == '{') ++depth;
    if (c == '>' || c == ']' || c == ')' || c == '}') --depth;
    if (c == sep && depth == 0) {
      parts.push_back(trimmed(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The tail is added even when empty, so the result has at least one part and callers may take
  // the first without checking.
  parts.push_back(trimmed(s.substr(start)));
  return parts;
}

// A written type split into its name and its type arguments: `list[C]`
// gives list and {C}, `Map<K, V>` gives Map and {K, V}; none when the text
// is not of that form (or has no arguments).
struct Applied {
  std::string_view head;
  std::vector<std::string_view> args;
};
std::optional<Applied> applied(std::string_view member, TypeSyntax syntax) {
  const char open = syntax == TypeSyntax::Python ? '[' : '<';
  const char close = syntax == TypeSyntax::Python ? ']' : '>';
  const size_t at = member.find(open);
  // The search comes first because back() needs a non-empty text, which a found bracket
  // guarantees.
  if (at == std::string_view::npos || member.back() != close || at == 0) return std::nullopt;
  // For `dict[str, C]`, `at` is 4 and the size 12, so the 6 characters from index 5 are split:
  // `str, C` gives {str, C}. The parts are views into the caller's text.
  Applied a{trimmed(member.substr(0, at)), split_top_level(member.substr(at + 1, member.size() - at - 2), ',')};
  return a;
}

bool holds_nothing(std::string_view member, TypeSyntax syntax) {
  return syntax == TypeSyntax::Python ? member == "None" : (member == "null" || member == "undefined");
}

std::string_view last_dotted(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Python's builtin and typing containers, by what their subscripts and
// their iteration give.
enum class Container { None, Sequence, Iterable, Mapping };
Container container_of(std::string_view head) {
  if (one_of(head, {"list", "List", "Sequence", "MutableSequence", "deque", "Deque", "tuple", "Tuple"})) {
    return Container::Sequence;
  }
  if (one_of(head, {"set", "Set", "frozenset", "FrozenSet", "AbstractSet", "MutableSet", "Iterable", "Iterator",
                    "Collection"})) {
    return Container::Iterable;
  }
  if (one_of(head, {"dict", "Dict", "Mapping", "MutableMapping", "OrderedDict", "defaultdict"})) {
    return Container::Mapping;
  }
  return Container::None;
}
bool python_container(std::string_view head) { return container_of(head) != Container::None; }

// How deep a type may nest (`Optional[Union[A, B]]` is two) and still be
// read: each level scans the text again, so a generated annotation nested
// thousands deep would cost time and stack for a type no call needs.
constexpr int kDeepestTypeRead = 16;

// Adds the classes a union member names to `classes`; false when it names
// something else or nests deeper than is read.
bool add_members(std::string_view member, TypeSyntax syntax, std::vector<std::string_view>& classes, int depth = 0) {
  if (depth > kDeepestTypeRead) return false;
  member = trimmed(member);
  // Python may quote an annotation, so "C | None" is unwrapped before it is split. The size check
  // keeps a lone quote from matching itself.
  if (syntax == TypeSyntax::Python && member.size() >= 2 && (member.front() == '"' || member.front() == '\'') &&
      member.back() == member.front()) {
    member = trimmed(member.substr(1, member.size() - 2));
  }
  if (member.empty()) return false;
  // Succeeds without adding a class, so `C | None` gives C, while `None` alone leaves the list
  // empty.
  if (holds_nothing(member, syntax)) return true;
  // A value of any type may be anything.
  if (syntax == TypeSyntax::Python ? (member == "Any" || member == "t.Any" || member == "typing.Any")
                                   : (member == "any" || member == "unknown")) {
    return false;
  }
  if (member.find('|') != std::string_view::npos) {
    const auto parts = split_top_level(member, '|');
    // A bar inside brackets, as in `Foo[A | B]`, leaves one part, and the text is then read as a
    // single type below.
    if (parts.size() > 1) {
      // Stops at the first member that fails. Classes added before it stay in `classes`, and
      // union_of discards them.
      return std::all_of(parts.begin(), parts.end(),
                         [&](std::string_view p) { return add_members(p, syntax, classes, depth + 1); });
    }
  }
  std::string_view name = member;
  if (const auto a = applied(member, syntax)) {
    const std::string_view head = syntax == TypeSyntax::Python ? last_dotted(a->head) : a->head;
    if (syntax == TypeSyntax::Python && (head == "Optional" || head == "Union")) {
      return std::all_of(a->args.begin(), a->args.end(),
                         [&](std::string_view p) { return add_members(p, syntax, classes, depth + 1); });
    }
    // Qualifiers of the type written first.
    if (syntax == TypeSyntax::Python && one_of(head, {"ClassVar", "Final", "Annotated"})) {
      return add_members(a->args.front(), syntax, classes, depth + 1);
    }
    // A class object (type[C]) is not an object of the class, nor is a
    // builtin container one of the project's, nor a literal or a callable.
    if (head == "type" || head == "Type" ||
        (syntax == TypeSyntax::Python && (python_container(head) || head == "Literal" || head == "Callable"))) {
      return false;
    }
    // The arguments are dropped, so `Map<K, V>` counts as Map.
    name = a->head;
  }
  const std::string_view cls = class_of_written_type(name);
  if (cls.empty()) return false;
  // Module prefixes are gone by now, so `a.C | b.C` gives C once.
  if (std::find(classes.begin(), classes.end(), cls) == classes.end()) classes.push_back(cls);
  return true;
}

// The classes joined by '|'; empty when `written` names anything else.
std::string union_of(std::string_view written, TypeSyntax syntax) {
  std::vector<std::string_view> classes;
  if (!add_members(written, syntax, classes)) return {};
  std::string joined;
  for (const std::string_view c : classes) {
    if (!joined.empty()) joined += '|';
    joined += c;
  }
  return joined;
}

}  // namespace

AnnotatedType annotated_type(std::string_view written, TypeSyntax syntax) {
  written = trimmed(written);
  AnnotatedType type;
  type.holds = union_of(written, syntax);
  // A Python annotation goes on only when it named no class itself, which is the case for
  // `list[C]` because add_members refuses containers.
  if (syntax != TypeSyntax::Python || !type.holds.empty()) return type;
  // The containers of Python's builtins and typing module, by what their
  // subscripts and their iteration give.
  std::string_view member = written;
  // Strips a trailing None, so `list[C] | None` is read as `list[C]`.
  if (const auto parts = split_top_level(written, '|'); parts.size() == 2 && holds_nothing(parts[1], syntax)) {
    member = parts[0];
  }
  const auto a = applied(member, syntax);
  if (!a) return type;
  const std::string_view head = last_dotted(a->head);
  const bool tuple = head == "tuple" || head == "Tuple";
  switch (container_of(head)) {
    case Container::Sequence:
      // A tuple's items are of one type only when written tuple[C, ...].
      if (tuple ? (a->args.size() == 2 && a->args[1] == "...") : a->args.size() == 1) {
        // The argument is read as a union of its own: `list[A | None]` gives A for both.
        type.item = type.iterated = union_of(a->args[0], syntax);
      }
      break;
    case Container::Iterable:
      if (a->args.size() == 1) type.iterated = union_of(a->args[0], syntax);
      break;
    case Container::Mapping:
      // Subscripting a mapping gives its values, the second argument. Iterating one gives keys, so
      // `iterated` stays empty.
      if (a->args.size() == 2) type.item = union_of(a->args[1], syntax);
      break;
    case Container::None: break;
  }
  return type;
}

std::vector<std::string_view> written_type_members(std::string_view holds) { return text::parts(holds, '|'); }

}  // namespace ostrel
