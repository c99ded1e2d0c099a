/*
 * Turns a Rust path as written in a source file into the files that may define it. The first
 * segment picks a starting module, and a walk then follows declarations, re-exports and globs
 * through the parsed text of each module. When that walk followed no binding or glob, the answer
 * is instead a list of candidate files derived from the directory layout. Following needs
 * index_files to have run first. The file index and the cache of parsed modules are shared between
 * calls, each under its own lock.
 */
#include "resolve/rust.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "resolve/paths.h"
#include "util/keyed_hash.h"

namespace ostrel {

namespace {

// Paths into the standard library and the compiler's own crates; never in the repository.
bool is_std_root(std::string_view s) {
  // Callers pass the segment that starts a path, so a module named `core` deeper in a path is not
  // affected.
  return s == "std" || s == "core" || s == "alloc" || s == "test" || s == "proc_macro";
}

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) out.push_back(c.native());
  return out;
}

// Counts only the unbroken run at the front: `super::super::a` gives 2 and `a::super` gives 0.
size_t leading_supers(std::span<const std::string> path) {
  size_t k = 0;
  while (k < path.size() && path[k] == "super") ++k;
  return k;
}

// Paths are compared as written, so both sides have to be normalized in the same way beforehand.
bool contains(const std::vector<fs::path>& list, const fs::path& p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

bool is_identifier_start(UChar32 c) { return c == '_' || u_isUAlphabetic(c); }

// Digits count only after the first character, so `x2` is an identifier and `2x` is not.
bool is_identifier_continue(UChar32 c) {
  if (is_identifier_start(c)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// ---- Free layout helpers ----------------------------------------------------------

std::optional<fs::path> strip_base(const fs::path& path, const fs::path& base) {
  // Compares whole components, so "src/ab" is not below "src/a". Only the path is normalized here;
  // the base has to come in that form. Equal paths give an empty rest, which differs from nullopt,
  // and an empty base leaves the whole path.
  const fs::path norm = normalize_lexically(path);
  auto p = norm.begin();
  for (const auto& b : base) {
    if (b.empty()) continue;  // a trailing separator
    if (p == norm.end() || *p != b) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != norm.end(); ++p) rest /= *p;
  return rest;
}

std::optional<fs::path> module_dir_of(const fs::path& file) {
  const fs::path f = normalize_lexically(file);
  const auto parent = parent_dir(f);
  if (!parent || !f.has_filename()) return std::nullopt;
  const std::string stem = f.stem().native();
  if (stem == "main" || stem == "mod" || stem == "lib") return parent;
  return *parent / stem;
}

bool is_path_identifier(std::string_view text) {
  // The keywords are refused because they move between modules and never name a file or directory.
  if (text.empty() || text == "self" || text == "Self" || text == "crate" || text == "super") return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    // Has to be read before U8_NEXT, which advances i. Malformed UTF-8 makes c negative and fails
    // the check below.
    const bool first = i == 0;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c < 0 || !(first ? is_identifier_start(c) : is_identifier_continue(c))) return false;
  }
  return true;
}

// ---- Resolver state ------------------------------------------------------------------

RustResolver::RustResolver(const fs::path& root) : crates_(discover_rust_crates(root)), root_(root) {}

void RustResolver::index_files(const IndexedFiles& indexed) const {
  // The set is filled before the lock is taken, so readers wait only for the move and see either
  // the old index or the complete new one.
  std::unordered_set<std::string, KeyedTextHash> files;
  for (const auto& f : indexed.files) files.insert(normalize_lexically(f).native());
  const std::lock_guard lock(files_lock_);
  files_ = std::move(files);
}

bool RustResolver::has_index() const {
  const std::lock_guard lock(files_lock_);
  // An index of zero files still counts as an index; only a resolver that was never given one
  // returns false.
  return files_.has_value();
}

bool RustResolver::is_indexed(const fs::path& path) const {
  // Normalized as in index_files, so that two spellings of one path meet in the same key. Without
  // an index the answer is false.
  const std::string key = normalize_lexically(path).native();
  const std::lock_guard lock(files_lock_);
  return files_ && files_->contains(key);
}

std::shared_ptr<const ModuleSurface> RustResolver::surface_of(const fs::path& path) const {
  // The lock is held while parsing, so two threads never parse the same path twice or use parsers_
  // at once here.
  const std::lock_guard lock(surfaces_lock_);
  auto [it, inserted] = surfaces_.try_emplace(path.native());
  // The entry exists before the parse, and a failure leaves it null. The null is cached as well,
  // so a failed file is not tried again.
  if (inserted) {
    if (auto s = parse_surface(parsers_, root_, path)) it->second = std::make_shared<const ModuleSurface>(std::move(*s));
  }
  return it->second;
}

// ---- Layout rules ----------------------------------------------------------------------

const RustCrate* RustResolver::crate_of(const fs::path& file) const {
  const RustCrate* best = nullptr;
  size_t best_depth = 0;
  for (const auto& c : crates_) {
    if (!strip_base(file, c.dir)) continue;
    const size_t depth = component_count(c.dir);
    // The deepest crate directory wins, so a file in a member crate goes to that crate and not to
    // the one at the workspace root. At equal depth the later entry wins.
    if (!best || depth >= best_depth) {
      best = &c;
      best_depth = depth;
    }
  }
  return best;
}

std::optional<ModuleLocation> RustResolver::crate_root_of(const fs::path& file, const RustCrate& crate) const {
  const auto rel = strip_base(file, crate.dir);
  if (!rel) return std::nullopt;
  const std::vector<std::string> c = components(*rel);
  const fs::path nf = normalize_lexically(file);
  // A file that is itself a root is its own crate root, and its child modules lie beside it. This
  // comes first so that the layout rules below can't assign it to another root.
  if (contains(crate.roots, nf)) {
    const auto parent = parent_dir(nf);
    if (!parent) return std::nullopt;
    return ModuleLocation{*parent, {nf}};
  }
  const fs::path crate_dir = normalize_lexically(crate.dir);
  // Tested before the governing roots, since the directory of src/lib.rs also contains src/bin and
  // would claim these files.
  if (c.size() >= 3 && c[0] == "src" && c[1] == "bin") {
    // An executable target of its own: src/bin/x.rs, or src/bin/x/main.rs for the files of src/bin/x/.
    const fs::path bin = crate_dir / "src" / "bin";
    // Three components are src, bin and x.rs, a target in a single file. With more, as in
    // src/bin/x/util.rs, the root is src/bin/x/main.rs.
    if (c.size() == 3) return ModuleLocation{bin, {nf}};
    const fs::path dir = bin / c[2];
    return ModuleLocation{dir, {dir / "main.rs"}};
  }
  // Looks for the root with the deepest module directory around the file; on a tie the later root
  // wins.
  std::optional<fs::path> governing;
  for (const auto& root : crate.roots) {
    const auto dir = module_dir_of(root);
    if (!dir || !strip_base(nf, *dir)) continue;
    if (!governing || component_count(*dir) >= component_count(*governing)) governing = dir;
  }
  if (governing) {
    ModuleLocation loc{*governing, {}};
    // src/lib.rs and src/main.rs share a directory, so both are listed, and first_indexed later
    // takes the first one that is indexed.
    for (const auto& root : crate.roots) {
      if (parent_dir(root) == governing) loc.files.push_back(root);
    }
    return loc;
  }
  // Reached only when no declared root governs the file. Each file directly in these directories
  // is a target with its own crate root.
  if (c.size() == 2 && (c[0] == "examples" || c[0] == "benches" || c[0] == "tests")) {
    return ModuleLocation{crate_dir / c[0], {nf}};
  }
  if (c.size() == 1 && c[0] == "build.rs") return ModuleLocation{crate_dir / "build", {crate_dir / "build.rs"}};
  return std::nullopt;
}

std::optional<fs::path> RustResolver::child_module_dir(const fs::path& file) const {
  if (const RustCrate* crate = crate_of(file)) {
    const auto loc = crate_root_of(file, *crate);
    // A crate root keeps its children beside it: for src/bin/x.rs this gives src/bin, where
    // module_dir_of would say src/bin/x.
    if (loc && contains(loc->files, normalize_lexically(file))) return loc->dir;
  }
  return module_dir_of(file);
}

std::optional<ModuleLocation> RustResolver::self_module(const fs::path& file) const {
  const auto dir = child_module_dir(file);
  if (!dir) return std::nullopt;
  return ModuleLocation{*dir, {normalize_lexically(file)}};
}

std::optional<ModuleLocation> RustResolver::super_module(const fs::path& file, size_t n) const {
  const RustCrate* crate = crate_of(file);
  if (!crate) return std::nullopt;
  const auto root = crate_root_of(file, *crate);
  auto dir = child_module_dir(file);
  if (!root || !dir) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    // From src/a/b.rs in a crate rooted at src, one step gives src/a, two give src, and a third
    // has nowhere to go.
    if (*dir == root->dir) return std::nullopt;  // nothing above the crate root
    dir = parent_dir(*dir);
    if (!dir) return std::nullopt;
  }
  // The crate root is held by its root files, while any other directory is a module in either of
  // two forms: src/a gives src/a.rs and src/a/mod.rs.
  if (*dir == root->dir) return ModuleLocation{*dir, root->files};
  fs::path file_form = *dir;
  file_form.replace_extension("rs");
  return ModuleLocation{*dir, {file_form, *dir / "mod.rs"}};
}

std::optional<ModuleRef> RustResolver::first_indexed(const ModuleLocation& location) const {
  // The order of location.files is the order of preference.
  for (const auto& f : location.files) {
    if (is_indexed(f)) return ModuleRef{location.dir, f, {}};
  }
  return std::nullopt;
}

// ---- Path resolution ---------------------------------------------------------------------

// The follow budget and the followed flag of one resolve call, shared by its nested walks.
struct RustResolver::Walk {
  int budget = 16;
  bool followed = false;
  // Every followed binding or glob costs one unit, so re-exports that point at each other end
  // after 16 steps. The flag tells follow_bindings that the walk learned more than the layout
  // shows.
  bool spend() {
    if (budget <= 0) return false;
    --budget;
    followed = true;
    return true;
  }
};

// Where a path written inside a module starts, and the segments left after the anchor.
struct RustResolver::Anchor {
  ModuleRef module;
  std::vector<std::string> rest;
};

// Null stands both for no crate and for an ambiguous name. Several entries with the same name and
// directory are one crate, and the first is used.
const RustCrate* RustResolver::unique_crate(std::string_view name) const {
  const RustCrate* first = nullptr;
  for (const auto& c : crates_) {
    if (c.name != name) continue;
    if (!first) {
      first = &c;
    } else if (c.dir != first->dir) {
      return nullptr;  // two crates of one name: ambiguous
    }
  }
  return first;
}

std::optional<ModuleRef> RustResolver::extern_crate_root(std::string_view name) const {
  if (is_std_root(name)) return std::nullopt;
  const RustCrate* c = unique_crate(name);
  // A crate with only binary targets has no library root and can't be named from another crate.
  if (!c || !c->lib_root) return std::nullopt;
  return ModuleRef{c->src_dir, *c->lib_root, {}};
}

const ModuleSurface* RustResolver::module_surface(const ModuleRef& module,
                                                  std::shared_ptr<const ModuleSurface>& hold) const {
  // The returned pointer leads into the surface that hold owns, so the caller has to keep hold
  // alive as long as it uses the pointer.
  hold = surface_of(module.file);
  const ModuleSurface* s = hold.get();
  // Descends through `mod x { ... }` blocks inside the one file, a level per name; an unknown name
  // gives null.
  for (const auto& name : module.inline_names) {
    if (!s) break;
    const auto it = s->modules.find(name);
    s = it == s->modules.end() ? nullptr : it->second.get();
  }
  return s;
}

std::optional<RustResolver::Anchor> RustResolver::anchor_path(const ModuleRef& module,
                                                              std::span<const std::string> path) const {
  if (path.empty()) return std::nullopt;
  const std::string& first = path[0];
  // `used` is the number of leading segments the anchor consumed; the others are copied into rest.
  auto anchored = [&](std::optional<ModuleRef> m, size_t used) -> std::optional<Anchor> {
    if (!m) return std::nullopt;
    const auto rest = path.subspan(used);
    return Anchor{std::move(*m), {rest.begin(), rest.end()}};
  };
  if (first == "::") {
    if (path.size() < 2) return std::nullopt;
    return anchored(extern_crate_root(path[1]), 2);
  }
  if (is_std_root(first)) return std::nullopt;
  if (first == "self") return anchored(module, 1);
  if (first == "super") {
    const size_t k = leading_supers(path);
    // Each inline module takes up one `super` without leaving the file. In src/a.rs inside x::y,
    // `super::super` drops both names and brings the directory from src/a/x/y back to src/a.
    if (k <= module.inline_names.size()) {
      ModuleRef up = module;
      for (size_t i = 0; i < k; ++i) {
        up.inline_names.pop_back();
        auto parent = parent_dir(up.dir);
        if (!parent) return std::nullopt;
        up.dir = std::move(*parent);
      }
      return anchored(std::move(up), k);
    }
    // Supers beyond the inline modules climb from the file's own module: with one inline module,
    // `super::super` leaves one step for super_module.
    const auto loc = super_module(module.file, k - module.inline_names.size());
    return anchored(loc ? first_indexed(*loc) : std::nullopt, k);
  }
  if (first == "crate") {
    const RustCrate* crate = crate_of(module.file);
    const auto loc = crate ? crate_root_of(module.file, *crate) : std::nullopt;
    return anchored(loc ? first_indexed(*loc) : std::nullopt, 1);
  }
  std::shared_ptr<const ModuleSurface> hold;
  const ModuleSurface* s = module_surface(module, hold);
  if (!s) return std::nullopt;
  // A name the module neither declares nor binds is a crate name.
  if (lookup(*s, first).kind == SurfaceLookup::Kind::NotFound) return anchored(extern_crate_root(first), 1);
  // Nothing is consumed, because the name belongs to this module and the walk still has to look it
  // up.
  return anchored(module, 0);
}

// With past_end the last segment must be entered as a module too, which a glob needs; otherwise
// the walk may stop at the item it names. No segments at all give the start module.
RustResolver::WalkOutcome RustResolver::walk_path(const ModuleRef& start, std::span<const std::string> segments,
                                                  bool past_end, Walk& walk) const {
  const auto unresolved = WalkOutcome{};
  ModuleRef current = start;
  size_t i = 0;
  while (i < segments.size()) {
    const std::string& segment = segments[i];
    if (!is_path_identifier(segment)) return unresolved;
    // A module file below the current module.
    const fs::path child = current.dir / segment;
    fs::path file_form = child;
    file_form += ".rs";
    // An indexed file is tried before the module's text, so a plain file module needs no parse,
    // and name.rs comes before name/mod.rs.
    if (is_indexed(file_form) || is_indexed(child / "mod.rs")) {
      fs::path file = is_indexed(file_form) ? file_form : child / "mod.rs";
      current = ModuleRef{child, std::move(file), {}};
      ++i;
      continue;
    }
    // Otherwise what the current module's text says about the name.
    std::shared_ptr<const ModuleSurface> hold;
    const ModuleSurface* s = module_surface(current, hold);
    if (!s) return unresolved;
    const SurfaceLookup found = lookup(*s, segment);
    const bool last = i + 1 == segments.size();
    const WalkOutcome item{Outcome::Item, {}, current.file};
    switch (found.kind) {
      case SurfaceLookup::Kind::Declaration:
        if (found.declared == Declared::FileModule) return unresolved;  // its file is not indexed
        // An item in mid-path, such as the type in `Type::new`, ends the walk at this file, since
        // what follows is no longer a module. An inline module in last place also gives the file
        // around it.
        if (found.declared == Declared::Item || (last && !past_end)) return item;
        // The directory and inline_names grow together; anchor_path relies on that when it drops
        // one of each per `super`.
        current.dir /= segment;
        current.inline_names.push_back(segment);
        ++i;
        continue;
      case SurfaceLookup::Kind::Ambiguous:
        return unresolved;
      case SurfaceLookup::Kind::Binding: {
        if (last && !past_end) return item;  // a re-export at the end resolves to the re-exporting file
        if (!walk.spend()) return unresolved;
        auto anchor = anchor_path(current, found.path);
        if (!anchor) return unresolved;
        // The unread segments go behind the binding's own path. With `use inner::Foo as Bar`, the
        // path `Bar::new` goes on as `inner::Foo::new`.
        anchor->rest.insert(anchor->rest.end(), segments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            segments.end());
        // The same Walk is passed on, so nested walks draw on one budget.
        return walk_path(anchor->module, anchor->rest, past_end, walk);
      }
      case SurfaceLookup::Kind::NotFound: {
        // The name could come from the glob only if the surface is complete and has exactly one
        // glob; with two, either might provide it.
        if (s->incomplete || s->globs.size() != 1 || !walk.spend()) return unresolved;
        const auto anchor = anchor_path(current, s->globs.front());
        if (!anchor) return unresolved;
        const WalkOutcome through = walk_path(anchor->module, anchor->rest, true, walk);
        if (through.outcome != Outcome::Module) return unresolved;
        current = through.module;  // the same segment again, in the glob's module
        continue;
      }
    }
  }
  return WalkOutcome{Outcome::Module, current, {}};
}

std::optional<fs::path> RustResolver::follow_bindings(const ModuleLocation& location,
                                                      std::span<const std::string> rest) const {
  if (!has_index()) return std::nullopt;
  const auto start = first_indexed(location);
  if (!start) return std::nullopt;
  // `use a::b::{self}` names the module a::b, so the closing `self` is dropped. A lone `self`
  // stays.
  if (rest.size() >= 2 && rest.back() == "self") rest = rest.first(rest.size() - 1);
  Walk walk;
  const WalkOutcome out = walk_path(*start, rest, false, walk);
  // A walk that followed nothing gives no answer even if it succeeded, which leaves the plain
  // layout case to candidate_files.
  if (out.outcome == Outcome::Unresolved || !walk.followed) return std::nullopt;
  return out.outcome == Outcome::Item ? out.file : out.module.file;
}

std::vector<fs::path> RustResolver::candidate_files(const ModuleLocation& location,
                                                    std::span<const std::string> rest) const {
  std::vector<fs::path> out;
  // Longest prefix first, since trailing segments may be items inside a module file. For src and
  // `a::B` the order is src/a/B.rs, src/a/B/mod.rs, src/a.rs, src/a/mod.rs.
  for (size_t k = rest.size(); k >= 1; --k) {
    const auto prefix = rest.first(k);
    // A prefix holding a segment like `self` can't be a file path, so it is passed over and
    // shorter ones are tried.
    if (!std::all_of(prefix.begin(), prefix.end(), [](const std::string& s) { return is_path_identifier(s); })) {
      continue;
    }
    fs::path base = location.dir;
    for (const auto& s : prefix) base /= s;
    fs::path file_form = base;
    file_form += ".rs";
    out.push_back(std::move(file_form));
    out.push_back(base / "mod.rs");
  }
  // A single remaining name may be an item of the starting module itself, so that module's files
  // come last.
  if (rest.size() <= 1) out.insert(out.end(), location.files.begin(), location.files.end());
  return out;
}

std::vector<fs::path> RustResolver::resolve(std::string_view specifier, const fs::path& from_file,
                                            const std::vector<fs::path>&) const {
  const RustPath segments = split_rust_path(specifier);
  // Checked before the project's crates, so a path starting with `std` or `core` gives nothing
  // even if a crate here has that name.
  if (segments.empty() || is_std_root(segments[0])) return {};
  const std::string& first = segments[0];
  const std::span<const std::string> all(segments);
  std::optional<ModuleLocation> location;
  std::span<const std::string> rest = all.subspan(1);
  if (first == "self") {
    location = self_module(from_file);
  } else if (first == "crate") {
    if (const RustCrate* crate = crate_of(from_file)) location = crate_root_of(from_file, *crate);
  } else if (first == "super") {
    const size_t k = leading_supers(all);
    location = super_module(from_file, k);
    // All leading supers are consumed at once, not just the first segment as in the default above.
    rest = all.subspan(k);
  } else if (const RustCrate* crate = unique_crate(first)) {
    // An import prefers a crate name to a local one.
    if (!crate->lib_root) return {};
    location = ModuleLocation{crate->src_dir, {*crate->lib_root}};
  } else {
    // A name the importing file itself declares or binds.
    if (!has_index()) return {};
    const auto surface = surface_of(from_file);
    // An unknown first name gives an empty result instead of candidates, since nothing ties it to
    // this module.
    if (!surface || lookup(*surface, first).kind == SurfaceLookup::Kind::NotFound) return {};
    location = self_module(from_file);
    // The first segment is kept because it is a name inside the module and not an anchor.
    rest = all;
  }
  if (!location) return {};
  // A followed path gives exactly one file. The candidates below come in order of preference and
  // are not checked against the index here.
  if (auto file = follow_bindings(*location, rest)) return {std::move(*file)};
  return candidate_files(*location, rest);
}

}  // namespace ostrel
