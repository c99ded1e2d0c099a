#include "indexer/writer.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "store/loader.h"
#include "store/node_metadata.h"
#include "store/working_tree.h"
#include "util/json.h"
#include "util/keyed_hash.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kFileLevel = 2;
constexpr uint8_t kSymbolLevel = 3;

// The last component of the path; "unknown" when there is none or it is
// not valid UTF-8.
std::string file_name_of(const fs::path& file) {
  const std::string name = file.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return "unknown";
  return name;
}

// Stores `value` under `key`, a key the node metadata table lists.
void put(GraphNode& node, std::string_view key, std::string value) {
  assert(find_node_metadata_key(key) != nullptr && "every key written has a row in the node metadata table");
  node.metadata.emplace(std::string(key), std::move(value));
}

// {"declares": [...], "defines": [...]}, compact.
std::string c_interface_json(const CInterface& c) {
  return json::write(Json{{"declares", c.declares}, {"defines", c.defines}});
}

}  // namespace

std::string node_id(const fs::path& file, const PathScope& scope, std::string_view scope_name) {
  return node_id_in(scope.relative(file), scope_name);
}

std::string node_id_in(std::string_view relative_path, std::string_view scope_name) {
  if (scope_name == kModuleScope) return "file:" + std::string(relative_path);
  return std::string(relative_path) + "::" + std::string(scope_name);
}

GraphNode file_node(const fs::path& file, const PathScope& scope, Language language, const CInterface& c_interface,
                    uint32_t line_count, std::optional<std::string> content_hash) {
  const std::string rel = scope.relative(file);
  GraphNode node;
  node.id = "file:" + rel;
  node.level = kFileLevel;
  node.node_type = NodeType::File;
  node.name = file_name_of(file);
  node.qualified_name = rel;
  node.file_path = rel;
  node.visibility = Visibility::Public;
  node.content_hash = content_hash ? std::move(content_hash) : working_tree::content_hash_of(file);
  node.nloc = line_count;
  put(node, node_key::kLanguage, std::string(name_of(language)));
  if (!c_interface.empty()) put(node, node_key::kCInterface, c_interface_json(c_interface));
  return node;
}

std::string stored_qualified_name(const ExtractedSymbol& symbol) {
  if (symbol.qualified_name) return *symbol.qualified_name;
  if (symbol.parent && !symbol.parent->empty()) return *symbol.parent + "." + symbol.name;
  return symbol.name;
}

namespace {

// The node of a symbol of the file at `rel` (root-relative) under `key`.
GraphNode symbol_node_in(const ExtractedSymbol& symbol, const std::string& rel, std::string_view key) {
  GraphNode node;
  node.id = rel + "::" + std::string(key);
  node.level = kSymbolLevel;
  node.node_type = symbol.kind;
  node.name = symbol.name;
  node.qualified_name = stored_qualified_name(symbol);
  node.file_path = rel;
  node.span = NodeSpan{symbol.span.start_line, symbol.span.start_column, symbol.span.end_line,
                       symbol.span.end_column};
  node.parent_id = "file:" + rel;
  node.visibility = symbol.visibility;
  node.description = symbol.description;
  node.signature = symbol.signature;
  return node;
}

// A function or method that its file uses as a value carries "value_use":
// "<line>:<column>" of the first such use.
void mark_value_use(GraphNode& node, const std::map<std::string, SourcePosition, std::less<>>& value_uses) {
  if (node.node_type != NodeType::Function && node.node_type != NodeType::Method) return;
  const auto use = value_uses.find(node.name);
  if (use == value_uses.end()) return;
  put(node, node_key::kValueUse, std::to_string(use->second.line) + ":" + std::to_string(use->second.column));
}

// A Go interface carries "interface_methods": its method names, ","-joined
// in source order (none when it declares no method).
void mark_interface_methods(GraphNode& node,
                            const std::map<std::string, std::vector<std::string>, std::less<>>& interfaces) {
  if (node.node_type != NodeType::Interface) return;
  const auto found = interfaces.find(node.name);
  if (found == interfaces.end() || found->second.empty()) return;
  std::string joined;
  for (const auto& name : found->second) joined += (joined.empty() ? "" : ",") + name;
  put(node, node_key::kInterfaceMethods, std::move(joined));
}

// A function or method of a language with overloads carries "parameters":
// the number of arguments it takes ("2", "1-3", "1+"), by which resolution
// picks among overloads of one name.
void mark_parameters(GraphNode& node, const std::optional<Arity>& parameters) {
  if (parameters) put(node, node_key::kParameters, parameters->text());
}

// A function or method sharing its name with an overload carries
// "parameter_types": its parameters' types, ","-joined, by which
// resolution tells apart overloads of one count.
void mark_parameter_types(GraphNode& node, const std::optional<std::string>& types) {
  if (types) put(node, node_key::kParameterTypes, *types);
}

// A C++ function defined in its class's body beside other overloads that
// the class only declares carries "declared_overloads": the arguments
// each of those takes, ","-joined ("1,0-2").
void mark_declared_overloads(GraphNode& node, const std::vector<Arity>& overloads) {
  if (overloads.empty()) return;
  std::string joined;
  for (const Arity& arity : overloads) joined += (joined.empty() ? "" : ",") + arity.text();
  put(node, node_key::kDeclaredOverloads, std::move(joined));
}

// A symbol a flag holds for carries `key`: "true", read by resolution:
// "private_name", a JavaScript or TypeScript member written `#name`, which
// only a call of `….#name` reaches; "private_member", a TypeScript member
// declared `private`, which no subclass's call reaches; "own_members_only", a Java type whose
// members are all its own, none inherited, among which a bare call of a
// member's name made in a member of that name stays.
void mark_flag(GraphNode& node, std::string_view key, bool flag) {
  if (flag) put(node, key, std::string(node_key::kTrue));
}

// A Rust method of a trait's impl block carries "impl_trait": the trait as
// written, read by resolution.
void mark_impl_trait(GraphNode& node, const std::optional<std::string>& trait) {
  if (trait) put(node, node_key::kImplTrait, *trait);
}

// A C# method implementing an interface's member explicitly carries
// "explicit_interface": the interface as written, read by resolution.
void mark_explicit_interface(GraphNode& node, const std::optional<std::string>& interface) {
  if (interface) put(node, node_key::kExplicitInterface, *interface);
}

// A symbol declared with annotations, attributes, decorators or an override
// keyword carries "marks": them, ","-joined in source order.
void mark_declaration(GraphNode& node, const std::vector<std::string>& marks) {
  if (marks.empty()) return;
  std::string joined;
  for (const auto& mark : marks) joined += (joined.empty() ? "" : ",") + mark;
  put(node, node_key::kMarks, std::move(joined));
}

bool is_class_like(NodeType kind) {
  return kind == NodeType::Class || kind == NodeType::Struct || kind == NodeType::Interface ||
         kind == NodeType::Enum || kind == NodeType::Trait;
}

bool holds(const SourceSpan& span, uint64_t byte) { return span.start_byte <= byte && byte < span.end_byte; }

// Indices of the symbols in source order; extraction order breaks ties.
std::vector<size_t> source_order(const std::vector<ExtractedSymbol>& symbols) {
  std::vector<size_t> order(symbols.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return symbols[a].span.start_byte < symbols[b].span.start_byte; });
  return order;
}

// The key of a symbol whose plain name is taken: its qualified name, then
// with "#2", "#3", ... the first that is free. `next_suffix` keeps, per
// qualified name, the suffix to try first: those below it were taken when
// tried, and keys are never given back, so each suffix is tried once.
std::string free_key(const ExtractedSymbol& symbol, const std::unordered_set<std::string_view, KeyedTextHash>& used,
                     std::unordered_map<std::string, size_t, KeyedTextHash>& next_suffix) {
  std::string base = qualified_key(stored_qualified_name(symbol));
  if (!used.contains(base)) return base;
  size_t& n = next_suffix.try_emplace(base, 2).first->second;
  for (;; ++n) {
    std::string key = base + "#" + std::to_string(n);
    if (!used.contains(key)) {
      ++n;
      return key;
    }
  }
}

// A symbol that joins the node of a class of its name, if there is one: a
// constructor declared inside its class, or defined as Type::Type (also
// inside a namespace: ns::Type::Type).
bool is_constructor_shaped(const ExtractedSymbol& symbol) {
  if (symbol.parent == symbol.name) return true;
  const std::string key = qualified_key(stored_qualified_name(symbol));
  const std::string tail = symbol.name + "." + symbol.name;
  return key == tail || key.ends_with("." + tail);
}

// The symbols of one name that own a node, looked up without walking them
// all, so a file of thousands of symbols of one name is slotted in linear
// time. Owners are added, and later symbols asked about, in source order.
class NameOwners {
 public:
  void add(const std::vector<ExtractedSymbol>& symbols, size_t i) {
    const ExtractedSymbol& s = symbols[i];
    by_span_.try_emplace(span_key(s), i);
    if (!is_class_like(s.kind)) return;
    if (!first_class_) first_class_ = i;
    open_classes_.push_back(i);
  }

  // The earlier node a symbol joins: the first owner reported with the same
  // kind and span (the same symbol twice), else for a constructor the last
  // class that holds it, else the first class of the name.
  std::optional<size_t> joined(const std::vector<ExtractedSymbol>& symbols, size_t i) {
    const ExtractedSymbol& s = symbols[i];
    if (const auto it = by_span_.find(span_key(s)); it != by_span_.end()) return it->second;
    if (!first_class_ || !is_constructor_shaped(s)) return std::nullopt;
    // A class that ends at or before this symbol holds no later one either.
    while (!open_classes_.empty() && symbols[open_classes_.back()].span.end_byte <= s.span.start_byte) {
      open_classes_.pop_back();
    }
    return open_classes_.empty() ? first_class_ : open_classes_.back();
  }

 private:
  using SpanKey = std::tuple<NodeType, uint64_t, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t>;
  static SpanKey span_key(const ExtractedSymbol& s) {
    const SourceSpan& p = s.span;
    return {s.kind, p.start_byte, p.start_line, p.start_column, p.end_byte, p.end_line, p.end_column};
  }

  std::map<SpanKey, size_t> by_span_;
  std::optional<size_t> first_class_;
  // Classes in source order that may still hold a later symbol; the last
  // one that does is the innermost.
  std::vector<size_t> open_classes_;
};

// The symbols that carry one caller text, in source order, asked which of
// them holds a byte: the innermost whose span holds it (the latest start,
// then the earliest end, then the first in source order), else the first.
// A text few symbols carry is answered by a look at each; one that
// thousands carry (a file of many nested classes of one name) is sorted by
// start once, beside a tree of the latest end over each range of them, and
// answers each call in steps that grow with the logarithm of their number.
class CallerSymbols {
 public:
  CallerSymbols(const std::vector<ExtractedSymbol>& symbols, std::vector<size_t> named)
      : symbols_(&symbols), named_(std::move(named)) {
    if (named_.size() > kFewSymbols) sort_by_start();
  }

  size_t innermost(uint64_t byte) const {
    return sorted_.empty() ? innermost_of_few(byte) : named_[innermost_of_many(byte).value_or(0)];
  }

 private:
  static constexpr size_t kFewSymbols = 16;

  size_t innermost_of_few(uint64_t byte) const {
    const auto& symbols = *symbols_;
    std::optional<size_t> best;
    for (size_t i : named_) {
      ++detail::caller_alignment_steps;
      if (!holds(symbols[i].span, byte)) continue;
      const SourceSpan& span = symbols[i].span;
      if (!best || span.start_byte > symbols[*best].span.start_byte ||
          (span.start_byte == symbols[*best].span.start_byte && span.end_byte < symbols[*best].span.end_byte)) {
        best = i;
      }
    }
    return best.value_or(named_.front());
  }

  // Positions in named_ by start, then latest end, then latest position:
  // of the spans that hold a byte, the last so ordered is the innermost.
  void sort_by_start() {
    const auto& symbols = *symbols_;
    sorted_.resize(named_.size());
    for (size_t p = 0; p < named_.size(); ++p) sorted_[p] = p;
    const auto span = [&](size_t p) -> const SourceSpan& { return symbols[named_[p]].span; };
    std::sort(sorted_.begin(), sorted_.end(), [&](size_t a, size_t b) {
      return std::tuple(span(a).start_byte, span(b).end_byte, b) < std::tuple(span(b).start_byte, span(a).end_byte, a);
    });
    starts_.reserve(sorted_.size());
    for (size_t p : sorted_) starts_.push_back(span(p).start_byte);
    leaves_ = 1;
    while (leaves_ < sorted_.size()) leaves_ *= 2;
    latest_end_.assign(2 * leaves_, 0);
    for (size_t j = 0; j < sorted_.size(); ++j) latest_end_[leaves_ + j] = span(sorted_[j]).end_byte;
    for (size_t node = leaves_ - 1; node > 0; --node) {
      latest_end_[node] = std::max(latest_end_[2 * node], latest_end_[2 * node + 1]);
    }
    detail::caller_alignment_steps += 2 * leaves_;
  }

  // The position in named_ of the innermost symbol holding `byte`; none
  // when none does.
  std::optional<size_t> innermost_of_many(uint64_t byte) const {
    const size_t started = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), byte) - starts_.begin());
    const std::optional<size_t> last = last_ending_after(1, 0, leaves_, started, byte);
    if (!last) return std::nullopt;
    return sorted_[*last];
  }

  // The last index below `started`, within the tree node `node` covering
  // [lo, hi), whose span ends after `byte`.
  std::optional<size_t> last_ending_after(size_t node, size_t lo, size_t hi, size_t started, uint64_t byte) const {
    ++detail::caller_alignment_steps;
    if (lo >= started || latest_end_[node] <= byte) return std::nullopt;
    if (hi - lo == 1) return lo;
    const size_t mid = lo + (hi - lo) / 2;
    if (auto right = last_ending_after(2 * node + 1, mid, hi, started, byte)) return right;
    return last_ending_after(2 * node, lo, mid, started, byte);
  }

  const std::vector<ExtractedSymbol>* symbols_;
  std::vector<size_t> named_;
  // Empty for a text of few symbols.
  std::vector<size_t> sorted_;
  std::vector<uint64_t> starts_;
  size_t leaves_ = 0;
  // The latest end in each node's range of sorted_ (a heap-ordered tree:
  // node k over 2k and 2k+1, the leaves from leaves_ on).
  std::vector<uint64_t> latest_end_;
};

}  // namespace

std::string qualified_key(std::string qualified_name) {
  for (size_t at = qualified_name.find("::"); at != std::string::npos; at = qualified_name.find("::", at + 1)) {
    qualified_name.replace(at, 2, ".");
  }
  return qualified_name;
}

std::vector<SymbolSlot> symbol_slots(const std::vector<ExtractedSymbol>& symbols) {
  std::vector<SymbolSlot> slots(symbols.size());
  // The keys taken, as views of the slots' keys (set once, never moved).
  std::unordered_set<std::string_view, KeyedTextHash> used;
  // Per name, the symbols that own a node.
  std::unordered_map<std::string_view, NameOwners, KeyedTextHash> owners;
  std::unordered_map<std::string, size_t, KeyedTextHash> next_suffix;
  std::vector<size_t> later;
  for (size_t i : source_order(symbols)) {
    const auto [named, first] = owners.try_emplace(symbols[i].name);
    if (!first) {
      later.push_back(i);
      continue;
    }
    named->second.add(symbols, i);
    slots[i].key = symbols[i].name;
    used.insert(slots[i].key);
  }
  [[maybe_unused]] size_t owning = used.size();
  for (size_t i : later) {
    NameOwners& named = owners.at(symbols[i].name);
    if (const auto joined = named.joined(symbols, i)) {
      slots[i] = SymbolSlot{slots[*joined].key, false};
      continue;
    }
    slots[i].key = free_key(symbols[i], used, next_suffix);
    used.insert(slots[i].key);
    named.add(symbols, i);
    ++owning;
  }
  assert(used.size() == owning && "every symbol that owns a node has a key of its own");
  return slots;
}

void align_callers(FileExtraction& extraction) { align_callers(extraction, symbol_slots(extraction.symbols)); }

void align_callers(FileExtraction& extraction, const std::vector<SymbolSlot>& slots) {
  const auto& symbols = extraction.symbols;
  assert(slots.size() == symbols.size() && "one slot per symbol");
  // Name and qualified name to the symbols carrying it, in source order.
  std::unordered_map<std::string, std::vector<size_t>, KeyedTextHash> by_text;
  for (size_t i : source_order(symbols)) {
    by_text[symbols[i].name].push_back(i);
    std::string qualified = stored_qualified_name(symbols[i]);
    if (qualified != symbols[i].name) by_text[std::move(qualified)].push_back(i);
  }
  std::unordered_map<std::string, CallerSymbols, KeyedTextHash> callers;
  for (auto& [text, named] : by_text) callers.try_emplace(text, symbols, std::move(named));
  by_text.clear();
  const auto align = [&](ExternalReference& reference) {
    if (reference.caller == kModuleScope) return;
    const auto it = callers.find(reference.caller);
    if (it == callers.end()) return;
    reference.caller = slots[it->second.innermost(reference.position.byte)].key;
  };
  for (auto& reference : extraction.references) align(reference);
  for (auto& call : extraction.builtin_calls) align(call);
}

GraphNode symbol_node(const ExtractedSymbol& symbol, const fs::path& file, const PathScope& scope) {
  return symbol_node_in(symbol, scope.relative(file), symbol.name);
}

std::vector<GraphNode> file_nodes(const ParsedFile& file, const PathScope& scope,
                                  const std::vector<SymbolSlot>& slots) {
  const auto& symbols = file.extraction.symbols;
  assert(slots.size() == symbols.size() && "one slot per symbol");
  std::vector<GraphNode> nodes;
  nodes.reserve(symbols.size() + 1);
  nodes.push_back(file_node(file.path, scope, file.language, file.extraction.c_interface, file.line_count,
                            file.content_hash.empty() ? std::nullopt : std::optional(file.content_hash)));
  const std::string rel = scope.relative(file.path);
  for (size_t s = 0; s < symbols.size(); ++s) {
    if (!slots[s].owns) continue;
    nodes.push_back(symbol_node_in(symbols[s], rel, slots[s].key));
    mark_value_use(nodes.back(), file.extraction.value_uses);
    mark_interface_methods(nodes.back(), file.extraction.interface_methods);
    mark_declaration(nodes.back(), symbols[s].marks);
    mark_parameters(nodes.back(), symbols[s].parameters);
    mark_declared_overloads(nodes.back(), symbols[s].declared_overloads);
    mark_parameter_types(nodes.back(), symbols[s].parameter_types);
    mark_flag(nodes.back(), node_key::kPrivateName, symbols[s].private_name);
    mark_flag(nodes.back(), node_key::kPrivateMember, symbols[s].private_member);
    mark_flag(nodes.back(), node_key::kOwnMembersOnly, symbols[s].own_members_only);
    mark_impl_trait(nodes.back(), symbols[s].impl_trait);
    mark_explicit_interface(nodes.back(), symbols[s].explicit_interface);
  }
  return nodes;
}

std::vector<std::string> local_function_ids(const ParsedFile& file, const PathScope& scope,
                                            const std::vector<SymbolSlot>& slots) {
  const auto& symbols = file.extraction.symbols;
  assert(slots.size() == symbols.size() && "one slot per symbol");
  std::vector<std::string> ids;
  std::optional<std::string> rel;
  for (size_t s = 0; s < symbols.size(); ++s) {
    if (!symbols[s].local || !slots[s].owns) continue;
    if (!rel) rel = scope.relative(file.path);
    ids.push_back(node_id_in(*rel, slots[s].key));
  }
  return ids;
}

std::vector<std::pair<std::string, std::string>> literal_binding_ids(const ParsedFile& file, const PathScope& scope,
                                                                     const std::vector<SymbolSlot>& slots) {
  const auto& symbols = file.extraction.symbols;
  assert(slots.size() == symbols.size() && "one slot per symbol");
  std::vector<std::pair<std::string, std::string>> ids;
  std::optional<std::string> rel;
  for (size_t s = 0; s < symbols.size(); ++s) {
    if (symbols[s].literal_binding.empty() || !slots[s].owns) continue;
    if (!rel) rel = scope.relative(file.path);
    ids.emplace_back(node_id_in(*rel, slots[s].key), symbols[s].literal_binding);
  }
  return ids;
}

size_t write_nodes(const Ostrel& store, const std::vector<GraphNode>& nodes, std::vector<std::string>& warnings) {
  size_t written = 0;
  for (size_t start = 0; start < nodes.size(); start += Ostrel::kMaxNodesPerUpsert) {
    const auto batch = std::span<const GraphNode>(nodes).subspan(
        start, std::min(Ostrel::kMaxNodesPerUpsert, nodes.size() - start));
    if (store.upsert_nodes(batch)) {
      written += batch.size();
      continue;
    }
    // The batch wrote nothing: its nodes are written one at a time, so that
    // only the ones that fail are lost, each with its own warning.
    for (const GraphNode& node : batch) {
      if (auto done = store.upsert_node(node)) {
        ++written;
      } else {
        const char* what = node.level == kFileLevel ? "Failed to add file node: " : "Failed to add symbol node: ";
        warnings.push_back(what + done.error().message());
      }
    }
  }
  return written;
}

Expected<ParseFailureTotals, OstrelError> record_parse_failures(const Ostrel& store,
                                                                const std::vector<ParseFailure>& failures,
                                                                const PathScope& scope) {
  ParseFailureTotals totals;
  if (failures.empty()) return totals;
  auto tx = store.begin_write();
  if (!tx) return unexpected(std::move(tx).error());
  sqlite::Connection& conn = tx->conn();
  for (const auto& failure : failures) {
    ++totals.records;
    totals.bytes_unparsed += failure.report.bytes_unparsed;
    // A row that cannot be written is skipped and counted; the others still are.
    auto written = conn.execute_cached(
        "INSERT OR REPLACE INTO parse_failures (file_path, language, error_nodes, missing_nodes, bytes_unparsed, "
        "bytes_total, first_error_line, first_error_text, indexed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'))",
        scope.relative(failure.path), name_of(failure.language), failure.report.error_nodes,
        failure.report.missing_nodes, failure.report.bytes_unparsed, failure.report.bytes_total,
        failure.report.first_error_line, failure.report.first_error_text);
    if (!written) totals.failed_rows.add(written.error().message);
  }
  if (auto committed = tx->commit(); !committed) return unexpected(std::move(committed).error());
  return totals;
}

bool has_uncommitted_changes(const fs::path& root) {
  if (!loader::detect_tree_id(root)) return false;
  const auto status = working_tree::git_status(root, {"--porcelain"});
  return status && status->ok() && !text::trim(status->out).empty();
}

sqlite::Result<void> write_index_state(sqlite::Connection& conn, const IndexState& state) {
  const std::string& root = state.root.native();
  const std::optional<std::string> root_text =
      text::is_valid_utf8(root) ? std::optional<std::string>(root) : std::nullopt;
  auto done = conn.execute(
      "INSERT OR REPLACE INTO index_state (id, root_path, id_scheme, project_identity, git_commit, git_branch, "
      "git_tree, has_uncommitted_changes, is_complete, total_nodes, total_edges, files_indexed, last_indexed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?10, ?11, datetime('now'))",
      state.project_key, root_text, state.id_scheme, state.project_identity, state.git_commit, state.git_branch,
      state.git_tree, state.has_uncommitted_changes ? 1 : 0, state.total_nodes, state.total_edges,
      state.files_indexed);
  if (!done) return unexpected(std::move(done).error());
  return {};
}

namespace {

// `stats_json` (as stored, none when NULL) with `key` set to `value`; the
// other keys are kept, so that each writer of the object owns only its own.
std::string with_stats_key(const std::optional<std::string>& stats_json, std::string_view key, Json value) {
  Json stats = stats_json ? json::parse_or_discarded(*stats_json) : Json::object();
  if (!stats.is_object()) stats = Json::object();
  stats[std::string(key)] = std::move(value);
  return json::write(stats);
}

}  // namespace

sqlite::Result<void> write_uncommitted_files(sqlite::Connection& conn, const IndexState& state) {
  if (state.uncommitted_files.empty()) return {};
  auto stmt = conn.prepare("SELECT stats_json FROM index_state WHERE id = ?1");
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(state.project_key); !bound) return bound;
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  std::optional<std::string> stored;
  if (*row) {
    auto text = stmt->get<std::optional<std::string>>(0);
    if (!text) return unexpected(std::move(text).error());
    stored = std::move(*text);
  }
  const std::string stats = with_stats_key(stored, working_tree::kDifferedKey, state.uncommitted_files);
  auto done = conn.execute("UPDATE index_state SET stats_json = ?1 WHERE id = ?2", stats, state.project_key);
  if (!done) return unexpected(std::move(done).error());
  return {};
}

sqlite::Result<GraphRowCounts> count_graph_rows(sqlite::Connection& conn) {
  auto nodes = conn.query_int64("SELECT COUNT(*) FROM graph_nodes");
  if (!nodes) return unexpected(std::move(nodes).error());
  auto edges = conn.query_int64("SELECT COUNT(*) FROM graph_edges");
  if (!edges) return unexpected(std::move(edges).error());
  return GraphRowCounts{static_cast<uint64_t>(std::max<int64_t>(*nodes, 0)),
                        static_cast<uint64_t>(std::max<int64_t>(*edges, 0))};
}

sqlite::Result<uint64_t> count_hashed_files(sqlite::Connection& conn) {
  auto count = conn.query_int64("SELECT COUNT(*) FROM graph_nodes WHERE level = 2 AND content_hash IS NOT NULL");
  if (!count) return unexpected(std::move(count).error());
  return *count > 0 ? static_cast<uint64_t>(*count) : 0;
}

sqlite::Result<void> fill_file_inventory(sqlite::Connection& conn) {
  auto done = conn.execute(
      "INSERT OR REPLACE INTO file_exports (file_path, content_hash, exports_hash, exports_json, last_indexed_at) "
      "SELECT file_path, content_hash, COALESCE(content_hash, ''), '[]', datetime('now') FROM graph_nodes "
      "WHERE level = 2 AND content_hash IS NOT NULL");
  if (!done) return unexpected(std::move(done).error());
  return {};
}

}  // namespace ostrel::indexer
