/*
 * Builds an in-memory index of the C and C++ files and answers include specifiers and header
 * pairings from it. index_files reconciles the compile commands database, builds a new index and
 * swaps it in, so a reader sees one index whole. Once an index exists, resolve returns only
 * indexed files: it asks the database which directories apply to the including file, searches
 * those, and falls back on the repository's shape where the tier allows. Readers share the locks,
 * which is why the counters they raise are atomic.
 */
#include "resolve/c_cpp.h"

#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "resolve/paths.h"
#include "util/keyed_hash.h"
#include "util/text.h"

namespace ostrel {

namespace {

const std::vector<std::string_view> kCCppFiles = {"h",   "hpp", "hxx", "hh",  "h++",
                                                  "inc", "inl", "ipp", "tcc", "def",
                                                  "c",   "cc",  "cpp", "cxx", "c++"};
const std::vector<std::string_view> kHeaders = {"h", "hpp", "hxx", "hh", "h++"};
const std::vector<std::string_view> kSources = {"c", "cc", "cpp", "cxx", "c++"};

// Headers implemented across more sources than this are aggregates, not pairs.
constexpr size_t kMaxPairedSources = 8;
// A file is reachable through its last one to this many path components.
constexpr size_t kMaxSuffixComponents = 8;

bool is_include_root_name(const fs::path& dir) {
  const std::string name = dir.filename().native();
  return text::iequals_ascii(name, "inc") || text::iequals_ascii(name, "include") ||
         text::iequals_ascii(name, "includes");
}

// Applies the same normalisation as add_file, so that "../b/x.h" seen from "src/a" becomes
// "src/b/x.h" and can match a stored key.
fs::path joined(const fs::path& dir, std::string_view spec) {
  return normalize_lexically(join_segments(dir, spec));
}

}  // namespace

struct CCppResolver::Index {
  // Directories named inc/include/includes (any case) above a C/C++ file,
  // each once, in path order.
  std::vector<fs::path> include_roots;
  std::unordered_set<std::string, KeyedTextHash> files;
  // Suffix of one to eight trailing components -> the one file key ending in
  // it; nullopt once two different files do.
  std::unordered_map<std::string, std::optional<std::string>, KeyedTextHash> suffixes;
  // Header key -> its implementing sources (one to eight, in path order).
  std::map<std::string, std::vector<fs::path>> pairs;
  // Headers declaring at least one name. Each is then counted as paired, as aggregate, or in
  // neither when no source defines its names.
  uint64_t declaring = 0;
  uint64_t paired = 0;
  // Sum of the sources over all paired headers, so it is at least as large as paired.
  uint64_t pair_count = 0;
  uint64_t multiply_implemented = 0;
  uint64_t aggregate = 0;

  // Does not normalise its argument; callers pass paths that went through joined.
  bool has(const fs::path& path) const { return files.count(slash_key(path)) != 0; }
};

namespace {

using Index = CCppResolver::Index;

// Enters "a/b/c.h" as "a/b/c.h", "b/c.h" and "c.h". A key of ten components starts at the third,
// so its full path is not entered.
void add_suffixes(Index& index, const std::string& key) {
  std::vector<size_t> starts = {0};  // byte offset of each component
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '/') starts.push_back(i + 1);
  }
  const size_t first =
      starts.size() > kMaxSuffixComponents ? starts.size() - kMaxSuffixComponents : 0;
  for (size_t j = first; j < starts.size(); ++j) {
    const auto [it, inserted] = index.suffixes.try_emplace(key.substr(starts[j]), key);
    // The emptied entry stays in the map; erasing it would let a third file with the same ending
    // claim it as unique.
    if (!inserted && it->second && *it->second != key) it->second.reset();
  }
}

void add_file(Index& index, std::set<fs::path>& roots, const std::string& stored) {
  const fs::path path = normalize_lexically(stored);
  // A relative path ends at the empty parent. An absolute one must stop at its root, whose parent
  // is itself, or the loop would not end.
  for (fs::path dir = path.parent_path(); !dir.empty() && dir != dir.root_path();
       dir = dir.parent_path()) {
    if (is_include_root_name(dir)) roots.insert(dir);
  }
  std::string key = slash_key(path);
  add_suffixes(index, key);
  index.files.insert(std::move(key));
}

// Name -> the sources that define it, in path order.
std::map<std::string, std::set<fs::path>> definers_of(const IndexedFiles& indexed) {
  std::map<std::string, std::set<fs::path>> out;
  for (const auto& [path, iface] : indexed.c_interfaces) {
    // Definitions in headers do not count, so an inline function never makes one header the source
    // of another.
    if (iface.defines.empty() || !extension_in(path, kSources)) continue;
    for (const auto& name : iface.defines) out[name].insert(fs::path(path));
  }
  return out;
}

// A header declaring f and g, with f defined in a.c and b.c and g in b.c, gets the set {a.c, b.c}:
// one paired header, two pairs, one multiply implemented.
void pair_headers(Index& index, const IndexedFiles& indexed) {
  const auto definers = definers_of(indexed);
  for (const auto& header : indexed.files) {
    if (!extension_in(header, kHeaders)) continue;
    const auto iface = indexed.c_interfaces.find(header);
    if (iface == indexed.c_interfaces.end() || iface->second.declares.empty()) continue;
    std::set<fs::path> sources;
    for (const auto& name : iface->second.declares) {
      const auto it = definers.find(name);
      if (it != definers.end()) sources.insert(it->second.begin(), it->second.end());
    }
    ++index.declaring;
    if (sources.empty()) continue;
    // Nine sources give no pairs at all rather than the first eight.
    if (sources.size() > kMaxPairedSources) {
      ++index.aggregate;
      continue;
    }
    ++index.paired;
    index.pair_count += sources.size();
    if (sources.size() >= 2) ++index.multiply_implemented;
    // The key is normalised as paired_files normalises its lookup; the sources keep their stored
    // spelling.
    index.pairs[slash_key(normalize_lexically(header))] = {sources.begin(), sources.end()};
  }
}

std::unique_ptr<const Index> build_index(const IndexedFiles& indexed) {
  auto index = std::make_unique<Index>();
  std::set<fs::path> roots;  // fs::path orders component by component
  for (const auto& stored : indexed.files) {
    if (extension_in(stored, kCCppFiles)) add_file(*index, roots, stored);
  }
  index->include_roots.assign(roots.begin(), roots.end());
  pair_headers(*index, indexed);
  return index;
}

}  // namespace

CCppResolver::CCppResolver(const fs::path& root) : compile_commands_(load_compile_commands(root)) {}

// Defined here because destroying index_ needs the complete Index type, which the header only
// declares.
CCppResolver::~CCppResolver() = default;

void CCppResolver::index_files(const IndexedFiles& indexed) const {
  {
    std::unique_lock guard(compile_db_lock_);
    reconcile_with_index(compile_commands_, indexed.files);  // leaves the database whole on failure
  }
  for (auto* counter : {&declared_, &inherited_, &source_only_, &angled_, &refused_})
    counter->store(0);
  // If this throws, index_ still holds the previous index.
  std::unique_ptr<const Index> next = build_index(indexed);  // built without any lock held
  {
    std::unique_lock guard(index_lock_);
    index_.swap(next);
  }
  // The previous index is dropped here, after the lock is released.
}

// Tries the including file's directory, then the include roots, then the unique suffixes. An
// ambiguity among the roots ends the search without a look at the suffixes.
std::optional<fs::path> CCppResolver::resolve_source_only(const Index& index, std::string_view spec,
                                                          const fs::path& from_dir) const {
  if (fs::path c = joined(from_dir, spec); index.has(c)) return c;
  std::optional<fs::path> hit;
  for (const auto& root : index.include_roots) {
    fs::path c = joined(root, spec);
    // Two roots may reach one file: "../x.h" from "a/inc" and "a/include" is "a/x.h" both times,
    // which is no ambiguity.
    if (!index.has(c) || (hit && *hit == c)) continue;
    if (hit) return std::nullopt;  // two include roots hold it: ambiguous
    hit = std::move(c);
  }
  if (hit) return hit;
  // "net/x.h" finds "lib/net/x.h" when no other indexed file ends that way; an entry without a
  // value means that several do.
  const auto suffix = index.suffixes.find(slash_key(joined({}, spec)));
  if (suffix == index.suffixes.end() || !suffix->second) return std::nullopt;
  return fs::path(*suffix->second);
}

std::vector<fs::path> CCppResolver::resolve(std::string_view specifier, const fs::path& from_file,
                                            const std::vector<fs::path>& roots) const {
  std::string_view spec = text::trim(specifier);
  if (spec.empty()) return {};
  const bool angled = spec.front() == '<';
  if (angled) {
    while (!spec.empty() && spec.front() == '<') spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == '>') spec.remove_suffix(1);
    // Checked again because stripping "<>" leaves nothing, and front() on an empty view is
    // undefined.
    if (spec.empty()) return {};
  }
  // Absolute paths, drive letters and schemes are never answered.
  if (spec.front() == '/' || spec.find(':') != std::string_view::npos) return {};
  const fs::path from_dir = from_file.parent_path();

  // Held until the return: the reference taken below points into the object that index_files would
  // swap out and destroy.
  std::shared_lock index_guard(index_lock_);
  // Nothing can be checked yet, so the candidates go out in search order without duplicates. The
  // caller's roots are used only here.
  if (!index_) {
    if (angled) return {};
    std::vector<fs::path> out = {joined(from_dir, spec)};
    for (const auto& root : roots) {
      fs::path c = joined(root, spec);
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
    }
    return out;
  }
  const Index& index = *index_;
  // The lookup returns a pointer into the database, so this lock must last as long as the
  // directories are read.
  std::shared_lock db_guard(compile_db_lock_);
  const IncludeLookup lookup =
      include_dirs_for(compile_commands_, slash_key(normalize_lexically(from_file)));

  if (lookup.tier == IncludeTier::None) {
    if (angled) return {};
    auto c = resolve_source_only(index, spec, from_dir);
    if (!c) return {};
    ++source_only_;
    return {*c};
  }

  auto& answered = lookup.tier == IncludeTier::Declared ? declared_ : inherited_;
  if (!angled) {
    if (fs::path c = joined(from_dir, spec); index.has(c)) {
      ++answered;
      return {c};
    }
  }
  const IncludeDirs& dirs = *lookup.dirs;
  // Quoted includes search quote, user and system directories in that order; angled ones skip the
  // quote list. The first indexed match wins, so the order decides between files of the same name.
  std::vector<const std::vector<std::string>*> search = {&dirs.user, &dirs.system};
  if (!angled) search.insert(search.begin(), &dirs.quote);
  for (const auto* list : search) {
    for (const auto& dir : *list) {
      fs::path c = joined(fs::path(dir), spec);
      if (!index.has(c)) continue;
      ++answered;
      // Counted in addition to the declared or inherited counter, not instead of it.
      if (angled) ++angled_;
      return {c};
    }
  }
  if (angled) return {};
  // Computed before the tier is tested, so that refused_ counts only includes the fallback would
  // have answered.
  const auto fallback = resolve_source_only(index, spec, from_dir);
  if (!fallback) return {};
  if (lookup.tier == IncludeTier::Declared) {
    // A file with its own entry gets exactly what its declared directories give.
    ++refused_;
    return {};
  }
  ++source_only_;
  return {*fallback};
}

// Only the file matters here. The sources are copied out while the lock is held, so the result
// stays valid after a later swap.
std::vector<fs::path> CCppResolver::paired_files(std::string_view, const fs::path& file) const {
  std::shared_lock guard(index_lock_);
  if (!index_) return {};
  const auto it = index_->pairs.find(slash_key(normalize_lexically(file)));
  if (it == index_->pairs.end()) return {};
  return it->second;
}

// Takes the two locks one after the other, never together, and formats the text from copies once
// both are released.
std::optional<std::string> CCppResolver::provenance() const {
  uint64_t declaring = 0, paired = 0, pair_count = 0, multiply = 0, aggregate = 0;
  {
    std::shared_lock guard(index_lock_);
    if (index_) {
      declaring = index_->declaring;
      paired = index_->paired;
      pair_count = index_->pair_count;
      multiply = index_->multiply_implemented;
      aggregate = index_->aggregate;
    }
  }
  DatabaseStatus status;
  {
    std::shared_lock guard(compile_db_lock_);
    status = compile_commands_.status;
  }
  return "c_cpp: compile_commands " + describe_status(status) +
         " | answered declared=" + std::to_string(declared_.load()) +
         " inherited=" + std::to_string(inherited_.load()) +
         " source-only=" + std::to_string(source_only_.load()) +
         " angled=" + std::to_string(angled_.load()) +
         " (refused although the source-only tiers would answer: " +
         std::to_string(refused_.load()) + ") | headers " + std::to_string(paired) + " paired of " +
         std::to_string(declaring) + " declaring (" + std::to_string(pair_count) + " pairs, " +
         std::to_string(multiply) + " multiply implemented, " + std::to_string(aggregate) +
         " aggregate)";
}

}  // namespace ostrel
