// Names for lambdas, closures, blocks and function literals, so calls made
// inside them are attributed to a symbol of the graph. Names are unique
// within a file and depend only on the symbols recorded before.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extraction.h"

namespace ostrel {

// The most anonymous functions named after their scope (no binding) that
// may hold one another. Each such name holds the whole name of the one
// around it, so generated code nesting thousands of them would make the
// names, and the graph's ids, grow with the square of the depth. A function
// deeper than this is not recorded: its calls stay with the function
// around it, and the file's `nested_too_deep` tally counts it.
inline constexpr size_t kMaxAnonymousNesting = 64;

// The number of anonymous functions named after their scope that hold code
// of `scope`: the "/<anon" parts of its name.
size_t anonymous_nesting(std::string_view scope);

// The names a file's symbols use, counted for the naming rule in time that
// grows with the logarithm of their number: an ordered index of the names,
// brought up to date with the file's list (which only grows, its names
// never changed) whenever it is asked.
class SymbolNames {
 public:
  explicit SymbolNames(const std::vector<ExtractedSymbol>& symbols);
  ~SymbolNames();
  SymbolNames(const SymbolNames&) = delete;
  SymbolNames& operator=(const SymbolNames&) = delete;

  // Whether a symbol is named exactly `name`.
  bool contains(std::string_view name);
  // The number of symbols whose name begins with `prefix`.
  size_t count_prefixed(std::string_view prefix);

 private:
  class Index;
  void catch_up();

  const std::vector<ExtractedSymbol>& symbols_;
  std::unique_ptr<Index> index_;
  size_t indexed_ = 0;
};

// The name the source binds an anonymous function to, read from the nearest
// of its parent, grandparent and great-grandparent that is an assignment,
// declaration or key (for a Ruby block pass the block's parent).
std::optional<std::string> binding_name(TSNode node, const Ancestors& ancestors, std::string_view source);
// The same with the ancestors looked up (for a single node).
std::optional<std::string> binding_name(TSNode node, std::string_view source);

// B, or B#n when B is taken; without a binding, "{scope}/<anon#n>" or
// "{scope}/<anon:{callee}#n>", n counting the names already using that prefix.
std::string anonymous_function_name(SymbolNames& names, std::string_view scope,
                                    const std::optional<std::string>& binding,
                                    const std::optional<std::string>& callee);
// The same over a list of symbols.
std::string anonymous_function_name(const std::vector<ExtractedSymbol>& symbols,
                                    std::string_view scope,
                                    const std::optional<std::string>& binding,
                                    const std::optional<std::string>& callee);

// Records a Function symbol for an anonymous function node and returns its
// name; the caller walks the body with that name as the enclosing name.
// The ancestors looked up (for a single node).
std::string record_anonymous_function(TSNode node, std::string_view source, FileExtraction& out,
                                      std::string_view scope);

// The TypeScript and JavaScript variant: own name, quoted pair key or
// assignment target as binding; the callee only through `arguments` of a
// call_expression. Computes the name only. The ancestors looked up (for a
// single node).
std::string js_anonymous_function_name(TSNode node, std::string_view source,
                                       const std::vector<ExtractedSymbol>& symbols,
                                       std::string_view scope);

// Names the anonymous functions of one file as its walk meets them, from
// the ancestors the walk carries and the symbols recorded so far. A
// function nested deeper than kMaxAnonymousNesting gets no name (none):
// the caller walks its body in the scope around it.
class AnonymousFunctions {
 public:
  AnonymousFunctions(std::string_view source, FileExtraction& out) : source_(source), out_(out), names_(out.symbols) {}

  // record_anonymous_function for `node` with these ancestors.
  std::optional<std::string> record(TSNode node, const Ancestors& ancestors, std::string_view scope);
  // js_anonymous_function_name for `node` with these ancestors; the caller
  // records the symbol.
  std::optional<std::string> js_name(TSNode node, const Ancestors& ancestors, std::string_view scope);
  // anonymous_function_name over the file's symbols, for a function at
  // `at`; none when too deep.
  std::optional<std::string> name(TSNode at, std::string_view scope, const std::optional<std::string>& binding,
                                  const std::optional<std::string>& callee);

 private:
  std::string_view source_;
  FileExtraction& out_;
  SymbolNames names_;
};

// True for the block of a `proc { }` or `lambda do ... end` call (Ruby).
bool is_proc_or_lambda_block(TSNode block, std::string_view source);
// The same asked of the block's parent: whether it is such a call.
bool is_proc_or_lambda_call(TSNode call, std::string_view source);

}  // namespace ostrel
