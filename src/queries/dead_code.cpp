/*
 * Finds the symbol nodes that no reference edge reaches and scores how likely each is to be dead.
 * unreferenced_symbols_on first loads three tables (names of unplaced references, overriding
 * methods, Go interface methods), then steps through one scan statement and judges each row
 * against them in memory. The name filters drop a row outright; analyze_potential_usage then
 * subtracts from a starting confidence, and the lower_for_ functions cap the result and append
 * notes. make_candidate puts those notes into the reason. The caller has to hold the connection's
 * read side throughout, so that tables and scan describe the same graph.
 */
#include "queries/dead_code.h"

#include <algorithm>
#include <array>

#include "queries/entry_points.h"
#include "store/declined.h"
#include "store/node_metadata.h"
#include "util/text.h"

namespace ostrel::queries {

namespace {

// Its length sets where unresolved_sql cuts the target, but the range in that statement spells the
// prefix out again, so the two have to change together.
constexpr std::string_view kUnresolvedPrefix = "unresolved:";

// The scan statement: the node columns the candidate needs, whether its
// metadata mentions derive or macro (ASCII case ignored, as LIKE does; NULL
// when it has none), then its metadata (whose "value_use" and "marks" are
// read), in file then line order.
std::string scan_sql() {
  // read_scan_row and read_metadata read these columns by position, 0 to 9, so a column added or
  // moved here has to be followed there. An inbound edge of a kind outside kReferenceEdgeTypes
  // does not keep a node out of the scan. The id at the end of the ordering settles ties between
  // nodes on one line, which keeps the cut made by a limit repeatable.
  return "SELECT n.id, n.name, n.qualified_name, n.node_type, n.visibility, n.file_path, n.line_start, n.line_end, "
         "(n.metadata_json LIKE '%derive%' OR n.metadata_json LIKE '%macro%'), n.metadata_json"
         " FROM graph_nodes n WHERE n.level = 3 "
         "AND NOT EXISTS ( SELECT 1 FROM graph_edges e WHERE e.to_id = n.id AND e.edge_type IN (" +
         join_texts(quote_sql_texts(kReferenceEdgeTypes), ", ") +
         ") ) ORDER BY n.file_path, n.line_start, n.id";
}

// The unresolved reference edges' targets, without their prefix. The range
// on to_id reads the targets' index instead of the whole edge table.
std::string unresolved_sql() {
  // SQLite's substr counts from 1, so the 11 bytes of the prefix give a start of 12 and
  // "unresolved:foo" yields "foo". The upper bound works because ';' is the byte right after ':',
  // so the half-open range holds just the ids that begin with the prefix.
  return "SELECT substr(e.to_id, " + std::to_string(kUnresolvedPrefix.size() + 1) +
         ") FROM graph_edges e WHERE e.to_id >= 'unresolved:' AND e.to_id < 'unresolved;' AND e.edge_type IN (" +
         join_texts(quote_sql_texts(kReferenceEdgeTypes), ", ") + ")";
}

// Each method that overrides a method of the class or interface its own
// class extends or implements, where that base method has callers, with the
// base method's qualified name. Read from the heritage edges, which are few:
// a class's members are its file's nodes qualified under its name.
std::string overrides_sql() {
  // Follows a heritage edge h from class c to base b, takes each member bm of b, and looks for a
  // member m of c with the same name. If Dog extends Animal and a calls edge reaches Animal.speak,
  // the row pairs the id of Dog.speak with "Animal.speak". Members are matched by the qualified
  // name joined with '.', and within the file of their own class. The ordering matters to
  // OverridingMethods::load, which keeps the first base it meets for an id.
  return "SELECT DISTINCT m.id, bm.qualified_name FROM graph_edges h "
         "JOIN graph_nodes c ON c.id = h.from_id JOIN graph_nodes b ON b.id = h.to_id "
         "JOIN graph_nodes bm ON bm.file_path = b.file_path AND bm.level = 3 "
         "AND bm.qualified_name = b.qualified_name || '.' || bm.name "
         "JOIN graph_nodes m ON m.qualified_name = c.qualified_name || '.' || bm.name "
         "AND m.file_path = c.file_path AND m.level = 3 AND m.id <> bm.id "
         "WHERE h.edge_type IN ('extends', 'implements') "
         "AND EXISTS (SELECT 1 FROM graph_edges e WHERE e.to_id = bm.id AND e.edge_type = 'calls') "
         "ORDER BY m.id, bm.qualified_name";
}

// The Go interfaces that list their methods, with the list and whether a
// reference edge reaches it (a parameter, a field or a variable of its type).
std::string interfaces_sql() {
  // Here an edge of any type counts as a reference, unlike in the scan, which accepts the listed
  // kinds only. The ordering by name decides which interface InterfaceMethods::add meets first
  // when several declare the same method.
  return "SELECT n.qualified_name, n.metadata_json, EXISTS (SELECT 1 FROM graph_edges e WHERE e.to_id = n.id) "
         "FROM graph_nodes n WHERE n.level = 3 AND n.node_type = 'interface' AND n.metadata_json IS NOT NULL "
         "ORDER BY n.qualified_name";
}

bool is_name_byte(char c) {
  // Plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
  // first test. Counting them as name bytes keeps UTF-8 names in one piece.
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' ||
         c == '$';
}

NodeType candidate_type(std::string_view stored) {
  // The types listed here are the ones a candidate can report; another stored type falls through
  // to Function. The reason text still shows the stored word, since make_candidate builds it from
  // the row.
  for (NodeType t : {NodeType::Struct, NodeType::Enum, NodeType::Trait, NodeType::Method, NodeType::Const,
                     NodeType::Static}) {
    if (to_text(t) == stored) return t;
  }
  return NodeType::Function;
}

// Caps the confidence at kLowConfidence and records why.
void lower_to_low(UsageScore& score, std::string note) {
  // Taking the minimum means that caps do not add up: two of them on a score of 0.9 leave 0.3 with
  // two notes, and a score already at 0.1 stays there.
  score.confidence = std::min(score.confidence, kLowConfidence);
  score.notes.push_back(std::move(note));
}

// Only the fragments' exact bytes are searched for, so the caller has to lower-case the text and
// give the fragments in lower case.
bool matches_any(std::string_view lower, std::initializer_list<std::string_view> fragments) {
  return std::any_of(fragments.begin(), fragments.end(),
                     [&](std::string_view f) { return lower.find(f) != std::string_view::npos; });
}

// One row of the scan, as read.
struct ScanRow {
  std::string id, name, node_type, visibility;
  std::optional<std::string> qualified_name, file_path;
  std::optional<uint32_t> line_start, line_end;
  // Empty when the node has no metadata or the probe could not be read; the scan then counts it as
  // false.
  std::optional<bool> derive_or_macro;
  std::optional<std::string> value_use;  // "<line>:<column>" of its file's first use of it as a value
  std::optional<std::string> marks;      // its declaration's marks, ","-joined
};

// The node's "value_use" and "marks" when its metadata holds them; a value
// that cannot be read is taken as absent.
void read_metadata(const sqlite::Statement& stmt, ScanRow& row) {
  auto metadata = stmt.get<std::optional<std::string_view>>(9);
  if (!metadata) return;
  // The order of the keys fixes the order of the values: index 0 below is the value use and index
  // 1 the marks.
  constexpr std::array<std::string_view, 2> kKeys = {node_key::kValueUse, node_key::kMarks};
  auto values = metadata_values(*metadata, kKeys);
  row.value_use = std::move(values[0]);
  row.marks = std::move(values[1]);
}

// The first of the comma-separated marks that `wanted` accepts; empty when none.
template <class Pred>
std::string_view first_mark(std::string_view marks, Pred wanted) {
  // For "static,override" the first pass offers "static" and the second "override". Without a
  // comma left, substr takes the whole rest and the loop ends after testing it. The result is a
  // view into `marks` and lives no longer than that text.
  while (!marks.empty()) {
    const size_t comma = marks.find(',');
    const std::string_view mark = marks.substr(0, comma);
    if (wanted(mark)) return mark;
    if (comma == std::string_view::npos) break;
    marks.remove_prefix(comma + 1);
  }
  return {};
}

// An override keyword or annotation, or a framework's entry annotation, on
// the declaration: a call through the base, or the framework, may reach it.
void lower_for_marks(UsageScore& score, const ScanRow& row) {
  // The two searches are independent, so "@Override,@Bean" adds both an override note and a
  // framework note. Within each kind only the first matching mark is reported.
  if (!row.marks) return;
  const std::string_view override_mark =
      first_mark(*row.marks, [](std::string_view m) { return m == "override" || m == "@Override"; });
  if (!override_mark.empty()) lower_for_declared_override(score, row.name, override_mark);
  const std::string_view entry = first_mark(*row.marks, is_framework_entry_mark);
  if (!entry.empty()) lower_for_framework_entry(score, row.name, entry);
}

sqlite::Result<ScanRow> read_scan_row(const sqlite::Statement& stmt) {
  ScanRow row;
  std::optional<sqlite::Error> bad;
  using sqlite::read_column;
  // The chain stops at the first column that fails, and the error returned below is the one that
  // read left in `bad`. A failure in these eight columns fails the row, whereas the probe and the
  // metadata after them are optional.
  if (!(read_column(stmt, 0, row.id, bad) && read_column(stmt, 1, row.name, bad) &&
        read_column(stmt, 2, row.qualified_name, bad) && read_column(stmt, 3, row.node_type, bad) &&
        read_column(stmt, 4, row.visibility, bad) && read_column(stmt, 5, row.file_path, bad) &&
        read_column(stmt, 6, row.line_start, bad) && read_column(stmt, 7, row.line_end, bad))) {
    return unexpected(std::move(*bad));
  }
  // The probe reads as "no" whatever goes wrong with it.
  auto probe = stmt.get<std::optional<bool>>(8);
  if (probe) row.derive_or_macro = *probe;
  read_metadata(stmt, row);
  return row;
}

// A Go method named as a method of a project interface that is called
// through (the interface is referenced, or calls naming the method could not
// be placed) may be reached through it: a type satisfies an interface with
// no declaration, so no edge ties the two.
void lower_for_go_interface(UsageScore& score, const ScanRow& row, const InterfaceMethods& interfaces,
                            const UnplacedReferences& unplaced) {
  if (row.node_type != "method" || !row.file_path || !row.file_path->ends_with(".go")) return;
  const InterfaceMethods::Declared* declared = interfaces.find(row.name);
  // A declared name alone is not enough: for a method Close, either the interface found for it is
  // referenced or at least one unplaced reference is named Close. Otherwise nothing suggests a
  // call through the interface, and the score is left alone.
  if (!declared || (!declared->referenced && unplaced.count(row.name) == 0)) return;
  lower_for_interface(score, row.name, declared->interface_name);
}

DeadCodeCandidate make_candidate(ScanRow row, UsageScore score) {
  DeadCodeCandidate c;
  // The reason is put together first because the row's strings and the notes are moved out further
  // down; moving them earlier would leave blanks in the text. A private function foo with notes a
  // and b reads "function 'foo' (private) has no detected callers. Note: a; b".
  c.reason = row.node_type + " '" + row.name + "' (" + row.visibility + ") has no detected callers";
  if (!score.notes.empty()) c.reason += ". Note: " + join_texts(score.notes, "; ");
  c.node_type = candidate_type(row.node_type);
  c.visibility = symbol_visibility(row.visibility);
  c.id = std::move(row.id);
  c.name = std::move(row.name);
  c.qualified_name = std::move(row.qualified_name);
  c.file_path = row.file_path.value_or("");
  c.line_start = row.line_start.value_or(0);
  c.might_be_used_via = std::move(score.notes);
  c.confidence = score.confidence;
  return c;
}

}  // namespace

bool is_entry_point_name(std::string_view name, std::string_view node_type) {
  const std::string lower = text::to_lower(name);
  for (std::string_view pattern : kEntryPointPatterns) {
    if (lower == pattern) return true;
    // The underscore is required after the pattern: "new_session" matches "new", while "newest"
    // does not. The size test comes first so that the index stays inside the name.
    if (lower.size() > pattern.size() && lower.starts_with(pattern) && lower[pattern.size()] == '_') return true;
  }
  // What this second list adds to the patterns above is eq, fmt, hash and clone. A method named
  // clone is therefore dropped, while a free function of that name stays a candidate.
  if (node_type != "impl" && node_type != "method") return false;
  return std::find(kTraitMethodNames.begin(), kTraitMethodNames.end(), lower) != kTraitMethodNames.end();
}

bool is_test_code_name(std::string_view name, std::optional<std::string_view> file_path) {
  const std::string lower = text::to_lower(name);
  for (std::string_view fragment : kTestPatterns) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  if (!file_path) return false;
  const std::string path = text::to_lower(*file_path);
  // The slashes on both sides tie the match to a whole directory name, so "/latest/" is not taken
  // for "/test/".
  return matches_any(path, {"/tests/", "/test/"}) || path.ends_with("_test.rs") || path.ends_with(".test.ts");
}

std::vector<std::string> quote_sql_texts(std::span<const std::string_view> texts) {
  std::vector<std::string> quoted;
  quoted.reserve(texts.size());
  for (std::string_view t : texts) quoted.push_back("'" + std::string(t) + "'");
  return quoted;
}

std::string join_texts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

std::string_view callee_name(std::string_view target) {
  // Works backwards: the first loop drops trailing bytes that cannot be in a name, the second
  // walks over the name itself. For "self.store.get()" the end moves from 16 to 14 and the start
  // stops at 11, after the dot, giving "get". A target with no name byte gives an empty view. The
  // result points into `target`, so it has to be copied to outlive it.
  size_t end = target.size();
  while (end > 0 && !is_name_byte(target[end - 1])) --end;
  size_t start = end;
  while (start > 0 && is_name_byte(target[start - 1])) --start;
  return target.substr(start, end - start);
}

sqlite::Result<UnplacedReferences> UnplacedReferences::load(sqlite::Connection& conn) {
  UnplacedReferences unplaced;
  const auto add = [&](std::string_view target) {
    // Counted before the name is looked at, so a target without a name still shows up in `sites`
    // though not in `by_name`.
    ++unplaced.sites;
    const std::string_view name = callee_name(target);
    if (name.empty()) return;
    // The map's transparent comparison allows a lookup by view; a string is built only when a name
    // is met for the first time.
    auto found = unplaced.by_name.find(name);
    if (found == unplaced.by_name.end()) found = unplaced.by_name.emplace(std::string(name), 0).first;
    ++found->second;
  };
  auto stmt = conn.prepare(unresolved_sql());
  if (!stmt) return unexpected(std::move(stmt).error());
  // The row callback returns nothing, so it cannot pass an error on itself. The first one is kept
  // here and checked once the walk is over, before the table is handed out.
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto target = row.get<std::string>(0);
    if (target) add(*target);
    else if (!bad) bad = std::move(target).error();
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  auto declined = declined::load_all(conn);
  if (!declined) return unexpected(std::move(declined).error());
  // Declined sites go through the same counting as unresolved edges: two edges and one declined
  // site naming "get" give a count of 3.
  for (const auto& [from, target] : *declined) add(target);
  return unplaced;
}

sqlite::Result<OverridingMethods> OverridingMethods::load(sqlite::Connection& conn) {
  OverridingMethods found;
  auto stmt = conn.prepare(overrides_sql());
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto id = row.get<std::string>(0);
    auto base = row.get<std::optional<std::string>>(1);
    if (!id || !base) {
      // Keeps the first failure only; within a row, the id's error goes before the base's.
      if (!bad) bad = !id ? std::move(id).error() : std::move(base).error();
      return;
    }
    // emplace leaves an existing entry alone, so for a method with several called bases the later
    // rows change nothing.
    if (*base) found.base_of.emplace(std::move(*id), std::move(**base));  // the first base by name
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return found;
}

const std::string* OverridingMethods::base(std::string_view id) const {
  // The pointer handed out refers to the map's own string, so it is good only while this table
  // exists and the entry stays in it.
  const auto found = base_of.find(id);
  return found == base_of.end() ? nullptr : &found->second;
}

sqlite::Result<InterfaceMethods> InterfaceMethods::load(sqlite::Connection& conn) {
  InterfaceMethods found;
  auto stmt = conn.prepare(interfaces_sql());
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto name = row.get<std::optional<std::string>>(0);
    auto metadata = row.get<std::optional<std::string_view>>(1);
    auto referenced = row.get<bool>(2);
    if (!name || !metadata || !referenced) {
      if (!bad) bad = !name ? name.error() : !metadata ? metadata.error() : referenced.error();
      return;
    }
    constexpr std::array<std::string_view, 1> kKeys = {node_key::kInterfaceMethods};
    // The value is moved into an object of its own because the returned array is gone at the end
    // of this statement.
    const auto listed = std::move(metadata_values(*metadata, kKeys).front());
    // An interface with no qualified name or no method list adds nothing, and that is not an
    // error.
    if (*name && listed) found.add(**name, *listed, *referenced);
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return found;
}

void InterfaceMethods::add(const std::string& interface_name, const std::string& names, bool referenced) {
  // For "Read,,Close" the pieces end at 4, 5 and 11; the empty one in the middle is skipped. The
  // minimum turns "no comma found" into the end of the text, after which start becomes 12 and the
  // loop stops. An empty list runs once and adds nothing.
  for (size_t start = 0; start <= names.size();) {
    const size_t end = std::min(names.find(',', start), names.size());
    if (end > start) {
      auto [at, added] = by_method.try_emplace(names.substr(start, end - start), Declared{interface_name, referenced});
      // A method already listed changes hands only when an unreferenced interface gives way to a
      // referenced one. Among referenced ones the first added stays.
      if (!added && referenced && !at->second.referenced) at->second = Declared{interface_name, true};
    }
    start = end + 1;
  }
}

const InterfaceMethods::Declared* InterfaceMethods::find(std::string_view method) const {
  const auto found = by_method.find(method);
  return found == by_method.end() ? nullptr : &found->second;
}

bool is_anonymous_function_name(std::string_view name) {
  // The marker has to open the name or follow a slash. As the search covers the whole name, one
  // with further segments after the marker, such as "a/<anon#1>/b", counts as well.
  return name.starts_with("<anon") || name.find("/<anon") != std::string_view::npos;
}

uint64_t UnplacedReferences::count(std::string_view name) const {
  // The lookup is exact and minds case, since callee_name stores names as they were written.
  const auto found = by_name.find(name);
  return found == by_name.end() ? 0 : found->second;
}

UsageScore analyze_potential_usage(std::string_view name, std::string_view stored_visibility, bool derive_or_macro,
                                   uint64_t unplaced) {
  const std::string lower = text::to_lower(name);
  UsageScore score;
  // Each matching step lowers the score once and leaves one note, in the order of the calls below.
  // A private name with "callback" in it and a derive goes from 0.9 to 0.7 to 0.5.
  const auto step = [&](bool matched, float delta, std::string note) {
    if (!matched) return;
    score.confidence += delta;
    score.notes.push_back(std::move(note));
  };
  step(stored_visibility == "public", -0.3f, "Public API - may be used by external crates");
  step(matches_any(lower, {"handler", "callback"}), -0.2f, "Handler pattern - may be invoked dynamically");
  step(derive_or_macro, -0.2f, "Has derive/macro - generated code may use it");
  step(lower.starts_with("ffi_") || matches_any(lower, {"extern"}), -0.4f,
       "FFI pattern - may be called from foreign code");
  // One step covers all three fragments, so "deserialize", which also contains "serialize", still
  // costs 0.3 once.
  step(matches_any(lower, {"serialize", "deserialize", "serde"}), -0.3f, "Serialization - used by serde at runtime");
  step(unplaced > 0, -0.3f,
       "Unplaced reference - " + std::to_string(unplaced) + " reference(s) naming '" + std::string(name) +
           "' could not be placed on a node, and may reach it");
  // The steps can add up to more than the start: a public "ffi_serialize" comes to 0.9 - 0.3 - 0.4
  // - 0.3 = -0.1 and is lifted to 0.1. The caps applied later are higher than this floor, so they
  // cannot push a score under it.
  score.confidence = std::max(score.confidence, 0.1f);
  return score;
}

void lower_for_override(UsageScore& score, std::string_view name, std::string_view base) {
  lower_to_low(score, "Override - '" + std::string(name) + "' overrides '" + std::string(base) +
                          "', which has callers: a call through the base may reach it");
}

void lower_for_interface(UsageScore& score, std::string_view name, std::string_view interface_name) {
  // The match rests on the method's name alone, with no signature compared, and the note is worded
  // to say no more than that.
  lower_to_low(score, "Interface method - '" + std::string(name) + "' has the name of a method of the project " +
                          "interface '" + std::string(interface_name) +
                          "', which the project calls through: a call through the interface may reach it");
}

bool is_framework_entry_mark(std::string_view mark) {
  // The "@" is required, so a bare keyword such as "override" does not match. The rest is compared
  // exactly, case included, which is why the list holds both "Get" and "get".
  if (!mark.starts_with("@")) return false;
  const std::string_view name = mark.substr(1);
  return std::find(kFrameworkEntryMarks.begin(), kFrameworkEntryMarks.end(), name) != kFrameworkEntryMarks.end();
}

void lower_for_declared_override(UsageScore& score, std::string_view name, std::string_view mark) {
  lower_to_low(score, "Override - '" + std::string(name) + "' is declared with " + std::string(mark) +
                          ": a call through the base class or interface may reach it");
}

void lower_for_framework_entry(UsageScore& score, std::string_view name, std::string_view mark) {
  lower_to_low(score, "Framework entry - '" + std::string(name) + "' carries " + std::string(mark) +
                          ", which a framework calls or instantiates with no call site in the code");
}

void lower_for_value_use(UsageScore& score, std::string_view name, std::string_view where) {
  score.confidence = std::min(score.confidence, kValueUseConfidence);
  const size_t colon = where.find(':');
  score.notes.push_back("Used as a value - '" + std::string(name) + "' is passed or stored as a value in its own file" +
                        " (line " + std::string(where.substr(0, colon)) + "), and may be called through it");
}

Expected<std::vector<DeadCodeCandidate>, QueryError> unreferenced_symbols_on(sqlite::Connection& conn,
                                                                            const QueryOptions& options) {
  const auto db_error = [](sqlite::Error e) { return QueryError::database(std::move(e)); };
  // The three tables have to be complete before the first row is judged. A load that fails ends
  // the query, since a scan with gaps in them would rate reachable symbols too high.
  auto unplaced = UnplacedReferences::load(conn);
  if (!unplaced) return unexpected(db_error(unplaced.error()));
  auto overriding = OverridingMethods::load(conn);
  if (!overriding) return unexpected(db_error(overriding.error()));
  auto interfaces = InterfaceMethods::load(conn);
  if (!interfaces) return unexpected(db_error(interfaces.error()));
  auto stmt = conn.prepare(scan_sql());
  if (!stmt) return unexpected(db_error(stmt.error()));

  std::vector<DeadCodeCandidate> found;
  // The limit counts candidates kept, not rows read, and is tested before stepping, so a limit of
  // 0 reads no row.
  while (!options.limit || found.size() < *options.limit) {
    auto more = stmt->step();
    if (!more) return unexpected(db_error(more.error()));
    if (!*more) break;
    auto row = read_scan_row(*stmt);
    if (!row) return unexpected(db_error(row.error()));
    if (is_anonymous_function_name(row->name)) continue;  // a value by construction
    if (is_entry_point_name(row->name, row->node_type)) continue;
    if (is_language_entry_point(row->name, row->node_type, row->file_path)) continue;
    if (is_test_code_name(row->name, row->file_path)) continue;
    UsageScore score = analyze_potential_usage(row->name, row->visibility, row->derive_or_macro.value_or(false),
                                               unplaced->count(row->name));
    // The caps and the heuristic score combine by minimum, so reordering these calls would not
    // change the confidence, only the order of the notes and with it the reason text.
    if (row->value_use) lower_for_value_use(score, row->name, *row->value_use);
    if (const std::string* base = overriding->base(row->id)) lower_for_override(score, row->name, *base);
    lower_for_go_interface(score, *row, *interfaces, *unplaced);
    lower_for_marks(score, *row);
    // Tested only after the caps: a row the heuristics leave at 0.6 drops to 0.3 when it is used
    // as a value, and a floor of 0.5 then removes it. A score equal to the floor is kept.
    if (options.min_confidence > score.confidence) continue;
    found.push_back(make_candidate(std::move(*row), std::move(score)));
  }
  return found;
}

Expected<std::vector<DeadCodeCandidate>, QueryError> DeadCodeDetection::unreferenced_symbols(
    const QueryOptions& options) const {
  auto guard = graph_.read_conn_public();
  // A guard that cannot be taken is reported as a database error, like the scan's own failures,
  // whereas read_guard in the capability queries reports it through QueryError::failed.
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  return unreferenced_symbols_on(guard->conn(), options);
}

}  // namespace ostrel::queries
