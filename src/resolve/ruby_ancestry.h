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
// The bytes of class and module names all model builds (on any thread)
// have stored since the process started: each namespace keeps its own
// last name, never the whole path, so that classes nested thousands deep
// store bytes in proportion to the depth, not to its square.
uint64_t ruby_namespace_name_bytes();
}  // namespace detail

class RubyAncestry {
 public:
  RubyAncestry() = default;
  // Moved, never copied: it holds every class and module of the repository.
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
  size_t method_count() const { return opened_count_; }
  bool empty() const { return opened_count_ == 0; }
  // Ruby files that were read and parsed.
  size_t files_indexed() const { return files_indexed_; }
  // The record of a namespace by full name; null when no file opens it.
  const ruby_ancestry::NamespaceRecord* find_namespace(std::string_view full_name) const;

 private:
  struct FileWalk;  // one file's walk over its syntax tree
  struct Lookup;    // one query's method name and shadowing ancestor

  // A class or module, or a name only on the path to one (`A` of `class
  // A::B` when no file opens A): its last name and the one it is named
  // in, so that a namespace's full name is never stored whole (classes
  // nested thousands deep would store the square of the depth in bytes).
  struct Namespace {
    size_t parent = ruby_ancestry::kTopLevel;
    std::string segment;
    bool opened = false;  // some file opens it, and `record` says what
    ruby_ancestry::NamespaceRecord record;
  };
  // The namespace named `segment` within `parent`, kept and looked up.
  struct ChildKey {
    size_t parent;
    std::string segment;
  };
  struct ChildLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.parent != b.parent ? a.parent < b.parent : std::string_view(a.segment) < std::string_view(b.segment);
    }
  };
  struct ChildQuery {
    size_t parent;
    std::string_view segment;
  };

  // One class or module open where constants are written: its namespace
  // and the index of the nesting around it (kTopLevel for none).
  struct NestingLevel {
    size_t ns = ruby_ancestry::kTopLevel;
    size_t outer = ruby_ancestry::kTopLevel;
  };
  using Outers = std::vector<size_t>;

  // The namespace `path` ("A::B", split at each "::") names within `from`
  // (kTopLevel: at the top level), whether opened or not; none when the
  // model has no such name.
  std::optional<size_t> find_path(size_t from, std::string_view path) const;
  // The same, adding the names missing on the way.
  size_t add_path(size_t from, std::string_view path);
  // The opened namespace's record; null for a name no file opens.
  const ruby_ancestry::NamespaceRecord* opened(size_t ns) const;
  // "A::B::C" of a namespace.
  std::string full_name(size_t ns) const;

  // The opened namespace `text` names, looked for within each of the
  // namespaces next_outer() gives in turn (innermost first, none after the
  // last), then at the top level; none when the model indexes no such
  // namespace.
  template <class NextOuter>
  std::optional<size_t> constant_in(std::string_view text, NextOuter next_outer) const;
  // The same within each of `outers` (innermost first).
  std::optional<size_t> resolve_constant(std::string_view text, const Outers& outers) const;
  // The same within a nesting of the model.
  std::optional<size_t> resolve_constant(std::string_view text, size_t nesting) const;
  // The single namespace (and side) defining the calling method in its file.
  std::optional<std::pair<size_t, ruby_ancestry::Receiver>> calling_namespace(
      std::string_view caller_file, std::string_view caller_scope) const;

  // Every namespace, by index; children_ finds one by the namespace it is
  // named in (kTopLevel for the top level) and its last name.
  std::vector<Namespace> namespaces_;
  std::map<ChildKey, size_t, ChildLess> children_;
  size_t opened_count_ = 0;  // namespaces some file opens
  // (file, method name) -> namespaces defining it there, in order of first
  // definition.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<size_t, ruby_ancestry::Receiver>>>
      method_sites_;
  size_t files_indexed_ = 0;
  // Every nesting a file's walk entered, each pointing at the one around it.
  std::vector<NestingLevel> nestings_;
};

}  // namespace ostrel
