#include "extract/value_uses.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ostrel {

namespace {

// Nodes whose every element is a value: argument lists and literals.
constexpr std::array<std::string_view, 11> kHolders = {
    "argument_list", "arguments",   "value_arguments",  "list",  "array",           "tuple",
    "set",           "literal_value", "expression_list", "method_reference", "callable_reference"};
// Nodes whose "value" or "right" field is a value: pairs, keyword arguments
// and assignments.
constexpr std::array<std::string_view, 9> kBinders = {
    "pair",        "keyword_argument",      "keyed_element",    "variable_declarator", "assignment",
    "assignment_expression", "short_var_declaration", "var_spec", "property_declaration"};
// Nodes that only wrap one element of a holder or binder.
constexpr std::array<std::string_view, 4> kWrappers = {"argument", "value_argument", "literal_element",
                                                       "array_element_initializer"};

// Member accesses and the field naming the member: in a value position
// such an access is a method value (t.cb, this.onDone, self.handle), the
// method bound to its receiver and called through the value later.
struct MemberAccess {
  std::string_view kind;
  std::string_view member_field;
};
constexpr std::array<MemberAccess, 4> kMemberAccesses = {{{"selector_expression", "field"},
                                                          {"member_expression", "property"},
                                                          {"attribute", "attribute"},
                                                          {"member_access_expression", "name"}}};

// The member field of a member access kind; empty for any other kind.
std::string_view member_field_of(std::string_view kind) {
  for (const auto& access : kMemberAccesses) {
    if (access.kind == kind) return access.member_field;
  }
  return {};
}

template <size_t N>
bool one_of(const std::array<std::string_view, N>& kinds, std::string_view kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A holder on the left of an assignment (Go's `f, err := ...`) holds the
// names being bound, not values.
bool direct_value(std::string_view field, std::string_view parent, std::string_view parent_field) {
  if (one_of(kHolders, parent)) return parent_field != "left";
  return (field == "value" || field == "right") && one_of(kBinders, parent);
}

// One node to visit with what its parent and grandparent were.
struct Visit {
  TSNode node;
  std::string_view field;
  std::string_view parent;
  std::string_view parent_field;
  std::string_view grandparent;
};

}  // namespace

bool is_value_position(std::string_view field, std::string_view parent, std::string_view parent_field,
                       std::string_view grandparent) {
  if (one_of(kWrappers, parent)) return direct_value(parent_field, grandparent, "");
  return direct_value(field, parent, parent_field);
}

std::map<std::string, SourcePosition, std::less<>> find_value_uses(TSNode root, std::string_view source,
                                                              const std::set<std::string, std::less<>>& wanted) {
  std::map<std::string, SourcePosition, std::less<>> found;
  if (wanted.empty() || is_null(root)) return found;
  std::vector<Visit> stack{{root, "", "", "", ""}};
  std::vector<Visit> children;
  // Notes `named` when it names a wanted function first met here, in a
  // value position (rare: the names are looked up first).
  const auto note = [&](TSNode named, const Visit& at) {
    const std::string_view name = node_view(named, source);
    if (wanted.contains(name) && !found.contains(name) &&
        is_value_position(at.field, at.parent, at.parent_field, at.grandparent)) {
      found.emplace(std::string(name), node_position(named));
    }
  };
  while (!stack.empty()) {
    const Visit at = stack.back();
    stack.pop_back();
    const std::string_view k = kind(at.node);
    if (k == "identifier") {
      note(at.node, at);
      continue;
    }
    // A member access's member is its first child in the member field,
    // met as its children are listed.
    std::string_view member = member_field_of(k);
    children.clear();
    for_each_child_with_field(at.node, [&](TSNode c, std::string_view name) {
      if (!member.empty() && name == member) {
        note(c, at);
        member = {};
      }
      if (ts_node_is_named(c)) children.push_back({c, name, k, at.field, at.parent});
    });
    stack.insert(stack.end(), children.rbegin(), children.rend());  // source order
  }
  return found;
}

}  // namespace ostrel
