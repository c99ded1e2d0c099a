// The symbols of a graph that nothing refers to: every symbol node without
// an inbound edge of a reference kind, less those whose names mark them as
// entry points or test code, each scored by how sure the scan is that it is
// dead and told why it might still be used. Also the vocabularies and the
// two name predicates that the code map shares.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "queries/call_graph.h"
#include "queries/query_error.h"
#include "repo/types.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::queries {

// The edge kinds that make their target referenced, as stored.
inline constexpr std::array<std::string_view, 11> kReferenceEdgeTypes = {
    "calls", "uses", "imports", "implements", "reexports", "derives", "extends", "hastype", "returns", "takesparam",
    "associatedtype"};

// Names (or name prefixes before "_") that mark an entry point.
inline constexpr std::array<std::string_view, 10> kEntryPointPatterns = {
    "main", "lib", "mod", "new", "default", "from", "into", "test", "bench", "example"};

// Names that are entry points on "impl" and "method" nodes only: they
// implement traits that are called without a visible call site.
inline constexpr std::array<std::string_view, 8> kTraitMethodNames = {"eq",   "new",  "fmt",   "from",
                                                                      "into", "hash", "clone", "default"};

// Fragments that mark a name as test code wherever they occur in it.
inline constexpr std::array<std::string_view, 5> kTestPatterns = {"test_", "_test", "tests", "spec", "mock"};

// Whether the lower-cased name is an entry-point pattern or one followed by
// "_", or, on a node stored as "impl" or "method", a trait method name.
bool is_entry_point_name(std::string_view name, std::string_view node_type);

// Whether the lower-cased name contains a test fragment, or the lower-cased
// file path contains "/tests/" or "/test/" or ends with "_test.rs" or ".test.ts".
bool is_test_code_name(std::string_view name, std::optional<std::string_view> file_path);

// Each text between single quotes, unescaped: for the fixed vocabularies only.
std::vector<std::string> quote_sql_texts(std::span<const std::string_view> texts);

// The texts joined with `separator`.
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// One unreferenced symbol that survived the scan.
struct DeadCodeCandidate {
  std::string id;
  std::string name;
  std::optional<std::string> qualified_name;
  NodeType node_type = NodeType::Function;  // struct, enum, trait, method, const, static; else function
  Visibility visibility = Visibility::Private;
  std::string file_path;  // "" when none
  uint32_t line_start = 0;
  std::string reason;
  std::vector<std::string> might_be_used_via;  // heuristic order
  float confidence = 0.9f;                     // 0.1 to 0.9, single precision
};

// The callee names of the references the indexer saw and could not place:
// unresolved reference edges and declined call sites, counted per name (the
// last name segment of the written target). A symbol one of them names may
// be reached by it, so the scan never calls it dead with full confidence.
struct UnplacedReferences {
  std::map<std::string, uint64_t, std::less<>> by_name;
  uint64_t sites = 0;  // every unplaced reference read

  // Reads both; a graph without the declined census contributes the edges
  // alone. A failed read is an error: a missing name would pass a reachable
  // symbol off as dead.
  static sqlite::Result<UnplacedReferences> load(sqlite::Connection& conn);
  uint64_t count(std::string_view name) const;
};

// The methods that override a base method with callers: a method of a class
// whose `extends` or `implements` edge leads to a class or interface holding
// a method of the same name that some `calls` edge reaches. A call through
// the base may dispatch to the override, which then has no edge of its own.
struct OverridingMethods {
  std::map<std::string, std::string, std::less<>> base_of;  // method id -> the overridden method's qualified name

  // A failed read is an error: a missing override would pass it off as dead.
  static sqlite::Result<OverridingMethods> load(sqlite::Connection& conn);
  // The overridden method's qualified name, or null.
  const std::string* base(std::string_view id) const;
};

// The methods the project's Go interfaces declare, by name: a Go type
// satisfies an interface with no declaration, so a method of that name may
// be reached by a call through the interface, which no edge shows.
struct InterfaceMethods {
  struct Declared {
    std::string interface_name;  // the first interface declaring it, a referenced one first
    bool referenced = false;     // whether any edge reaches that interface
  };
  std::map<std::string, Declared, std::less<>> by_method;

  // Reads the interfaces' "interface_methods"; a failed read is an error.
  static sqlite::Result<InterfaceMethods> load(sqlite::Connection& conn);
  // Adds the methods an interface lists (its "interface_methods": names,
  // ","-joined).
  void add(const std::string& interface_name, const std::string& names, bool referenced);
  // The interface declaring `method`, or null.
  const Declared* find(std::string_view method) const;
};

// Whether the name is one the indexer generates for an anonymous function
// ("<scope>/<anon#n>", "<scope>/<anon:callee#n>"): a function that exists
// only as a value, passed or stored where it is written, so never dead code.
bool is_anonymous_function_name(std::string_view name);

// The last name segment of a written call target ("self.store.get()" gives
// "get", "Foo::new" gives "new"); empty when it has none.
std::string_view callee_name(std::string_view target);

// How one candidate's name and metadata score: confidence and notes.
struct UsageScore {
  float confidence = 0.9f;
  std::vector<std::string> notes;
};

// The usage heuristics in order, each adding its step in single precision,
// then the floor of 0.1. `unplaced` is the number of unplaced references
// naming the symbol.
UsageScore analyze_potential_usage(std::string_view name, std::string_view stored_visibility, bool derive_or_macro,
                                   uint64_t unplaced);

// The highest confidence of a symbol that may be reached with no edge of its
// own: a function used as a value, an override of a called method.
inline constexpr float kLowConfidence = 0.3f;
// The highest confidence of a function its own file uses as a value.
inline constexpr float kValueUseConfidence = kLowConfidence;

// Annotation, attribute and decorator names (without "@") by which a
// framework calls or instantiates a declaration that no call site names:
// Spring, JAX-RS, ASP.NET Core, NestJS and Angular, Flask, FastAPI,
// Django, Celery, pytest and Python's own descriptors.
inline constexpr std::array<std::string_view, 58> kFrameworkEntryMarks = {
    "Bean", "Component", "Service", "Repository", "Controller", "RestController", "ControllerAdvice",
    "RestControllerAdvice", "Configuration", "SpringBootApplication", "ModelAttribute", "InitBinder",
    "ExceptionHandler", "RequestMapping", "GetMapping", "PostMapping", "PutMapping", "DeleteMapping", "PatchMapping",
    "Scheduled", "EventListener", "PostConstruct", "PreDestroy", "Autowired", "Inject", "Path", "GET", "POST",
    "PUT", "DELETE", "HttpGet", "HttpPost", "HttpPut", "HttpDelete", "HttpPatch", "Route", "ApiController",
    "Injectable", "Module", "Get", "Post", "Put", "Delete", "Patch", "HostListener", "route", "get", "post", "put",
    "delete", "patch", "fixture", "property", "cached_property", "setter", "receiver", "task", "shared_task"};

// Whether a declaration mark ("@Name") is a framework entry annotation.
bool is_framework_entry_mark(std::string_view mark);

// Caps the confidence at kLowConfidence and notes that `name` is declared
// an override by `mark` ("override", "@Override").
void lower_for_declared_override(UsageScore& score, std::string_view name, std::string_view mark);

// Caps the confidence at kLowConfidence and notes that `name` carries
// `mark`, a framework entry annotation.
void lower_for_framework_entry(UsageScore& score, std::string_view name, std::string_view mark);

// Caps the confidence at kLowConfidence and notes that `name` is a method
// of `interface_name`, an interface the project calls through.
void lower_for_interface(UsageScore& score, std::string_view name, std::string_view interface_name);

// Caps the confidence at kLowConfidence and notes that `name` overrides
// `base`, a method with callers.
void lower_for_override(UsageScore& score, std::string_view name, std::string_view base);

// Caps the confidence at kValueUseConfidence and notes the use (`where` is
// the node's "value_use", "<line>:<column>"): the function is passed or
// stored as a value and may be called through it, with no call site.
void lower_for_value_use(UsageScore& score, std::string_view name, std::string_view where);

// The scan of `DeadCodeDetection::unreferenced_symbols` on a connection
// whose read side the caller holds; the same rows and errors.
Expected<std::vector<DeadCodeCandidate>, QueryError> unreferenced_symbols_on(sqlite::Connection& conn,
                                                                            const QueryOptions& options);

class DeadCodeDetection {
 public:
  explicit DeadCodeDetection(const Ostrel& graph) : graph_(graph) {}

  // Scans every symbol without an inbound reference edge, in file then line
  // order, dropping anonymous functions, entry-point names, the entry points of the symbol's
  // language (entry_points.h), test code and candidates whose confidence
  // is below the options' floor; stops at the options' limit. Holds the
  // read side of the handle's lock for the whole scan. A row that cannot be
  // read fails the scan with a Database error.
  Expected<std::vector<DeadCodeCandidate>, QueryError> unreferenced_symbols(const QueryOptions& options) const;

 private:
  const Ostrel& graph_;
};

}  // namespace ostrel::queries
