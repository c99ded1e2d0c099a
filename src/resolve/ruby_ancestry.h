// The class and module structure of a repository's Ruby code, and method
// lookups that follow Ruby's resolution order for constant receivers and for
// calls on the caller's own object.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

namespace ruby_ancestry {

// The side of a namespace a method is defined on.
enum class Receiver { Instance, Singleton };

// A constant as written, with the nesting (innermost first) where it was written.
struct ConstantRef {
  std::string text;
  std::vector<std::string> nesting;
};

// What all Ruby files say about one class or module.
struct NamespaceRecord {
  std::vector<ConstantRef> includes, prepends, extends;
  std::optional<ConstantRef> superclass;
  std::map<std::string, std::set<std::string>> instance_methods;   // name -> defining files
  std::map<std::string, std::set<std::string>> singleton_methods;  // name -> defining files
  std::set<std::string> synthetic_methods;  // attr_*, delegate, alias_method, define_method ...
  bool is_module = false;
};

enum class RubyDecline { OpaqueReceiver, UnknownCaller, UnknownConstant, ForeignAncestor, ChainExhausted };

struct Found {
  std::string file;
  // The class or module whose definition it is, by full name
  // ("Billing::Invoice"); a file may define the name in several.
  std::string ns;
};
struct Ambiguous {
  std::vector<std::string> files;  // ascending
};
struct DefinedWithoutNode {};
struct Shadowed {
  std::string target;    // file, or ambiguous files joined with ","
  std::string ancestor;  // unindexed ancestor that might define it first
};
struct Declined {
  RubyDecline reason;
};
using RubyLookup = std::variant<Found, Ambiguous, DefinedWithoutNode, Shadowed, Declined>;

// "found", "ambiguous", "defined_without_node", "shadowed", "opaque_receiver", ...
std::string_view outcome_word(const RubyLookup& lookup);
std::string_view decline_word(RubyDecline reason);

}  // namespace ruby_ancestry

class RubyAncestry {
 public:
  // Parses every ".rb" file of `files` below root. Never fails.
  static RubyAncestry build(const fs::path& root, const std::vector<std::string>& files);

  // A call `receiver.method` on a constant path.
  ruby_ancestry::RubyLookup resolve_method(std::string_view caller_file, std::string_view caller_scope,
                                           std::string_view receiver, std::string_view method) const;
  // A call on the caller's own object: `self.method` or a bare `method`.
  ruby_ancestry::RubyLookup resolve_receiver(std::string_view caller_file, std::string_view caller_scope,
                                             std::string_view method) const;
  // Number of namespaces; zero means the model has nothing to say.
  size_t method_count() const { return namespaces_.size(); }
  bool empty() const { return namespaces_.empty(); }
  // Ruby files that were read and parsed.
  size_t files_indexed() const { return files_indexed_; }
  // The record of a namespace by full name; null when no file opens it.
  const ruby_ancestry::NamespaceRecord* find_namespace(std::string_view full_name) const;

 private:
  struct FileWalk;  // one file's walk over its syntax tree
  struct Lookup;    // one query's method name and shadowing ancestor

  // The full name a constant written at a nesting names, when indexed.
  std::optional<std::string> resolve_constant(std::string_view text,
                                              const std::vector<std::string>& nesting) const;
  // The single namespace (and side) defining the calling method in its file.
  std::optional<std::pair<std::string, ruby_ancestry::Receiver>> calling_namespace(
      std::string_view caller_file, std::string_view caller_scope) const;

  std::map<std::string, ruby_ancestry::NamespaceRecord, std::less<>> namespaces_;
  // (file, method name) -> namespaces defining it there, in order of first definition.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::string, ruby_ancestry::Receiver>>>
      method_sites_;
  size_t files_indexed_ = 0;
};

}  // namespace ostrel
