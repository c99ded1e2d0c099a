// The class and module structure of a repository's Ruby code, and method
// lookups that follow Ruby's resolution order for constant receivers and for
// calls on the caller's own object.
#pragma once

#include <filesystem>
#include <cstddef>
#include <cstdint>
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

// The nesting where no class or module is open.
inline constexpr size_t kTopLevel = SIZE_MAX;

// A constant as written, with the nesting where it was written: an index
// into the model's nestings (kTopLevel for none), each level holding the one
// around it, so the constants of a deeply nested file share their nestings
// instead of each copying its own.
struct ConstantRef {
  std::string text;
  size_t nesting = kTopLevel;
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

namespace detail {
// The full names of classes and modules this thread's model builds have
// stored for the nestings constants are written in: one for each class or
// module a file opens, however deep it is nested. A test reads it to tell
// work that grows with the nesting depth from work that grows with its
// square, without a clock.
inline thread_local uint64_t ruby_nesting_names = 0;
}  // namespace detail

class RubyAncestry {
 public:
  RubyAncestry() = default;
  // Moved, never copied: its nestings and methods' sites point at the keys
  // of its own namespace records.
  RubyAncestry(RubyAncestry&&) = default;
  RubyAncestry& operator=(RubyAncestry&&) = default;
  RubyAncestry(const RubyAncestry&) = delete;
  RubyAncestry& operator=(const RubyAncestry&) = delete;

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

  // One class or module open where constants are written: its full name
  // (the key of its record in namespaces_, kept there once however many
  // nestings and methods name it: a copy for each costs the square of the
  // depth in a file of classes nested thousands deep) and the index of the
  // one around it (kTopLevel for none).
  struct NestingLevel {
    const std::string* full_name = nullptr;
    size_t outer = ruby_ancestry::kTopLevel;
  };

  // The full name a constant written at a nesting names, when indexed:
  // looked for within each of `outers` (full names, innermost first), then
  // at the top level.
  std::optional<std::string> resolve_constant(std::string_view text,
                                              const std::vector<std::string_view>& outers) const;
  // The same within a nesting of the model.
  std::optional<std::string> resolve_constant(std::string_view text, size_t nesting) const;
  // The single namespace (and side) defining the calling method in its file.
  std::optional<std::pair<std::string, ruby_ancestry::Receiver>> calling_namespace(
      std::string_view caller_file, std::string_view caller_scope) const;

  std::map<std::string, ruby_ancestry::NamespaceRecord, std::less<>> namespaces_;
  // (file, method name) -> namespaces defining it there (their keys in
  // namespaces_), in order of first definition.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<const std::string*, ruby_ancestry::Receiver>>>
      method_sites_;
  size_t files_indexed_ = 0;
  // Every nesting a file's walk entered, each pointing at the one around it.
  std::vector<NestingLevel> nestings_;
};

}  // namespace ostrel
