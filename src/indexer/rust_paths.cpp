#include "indexer/rust_paths.h"

#include <algorithm>

#include "util/text.h"

namespace ostrel::indexer {

namespace {

// Letters, digits, '_' and the bytes of multi-byte UTF-8 characters.
bool is_name_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == '_' || b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}

// The segments of a path split at the "::" outside brackets, each trimmed;
// none when a '.' stands outside brackets (a method call on an expression).
std::optional<std::vector<std::string_view>> top_level_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '<' || c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == '>' && (i == 0 || path[i - 1] != '-')) || c == ')' || c == ']' || c == '}') {
      depth = std::max(depth - 1, 0);
    } else if (depth == 0 && c == '.') {
      return std::nullopt;
    } else if (depth == 0 && c == ':' && i + 1 < path.size() && path[i + 1] == ':') {
      segments.push_back(text::trim(path.substr(start, i - start)));
      start = i + 2;
      ++i;
    }
  }
  segments.push_back(text::trim(path.substr(start)));
  return segments;
}

bool is_path_keyword(std::string_view segment) {
  return segment == "self" || segment == "super" || segment == "crate";
}

// The module path of a file, as the directories and the stem that name it:
// src/sync/watch.rs gives src, sync, watch; a mod.rs gives its directory's
// path, and a crate root (lib.rs, main.rs) its directory's.
std::vector<std::string_view> file_module_path(std::string_view file) {
  std::vector<std::string_view> parts = split_on(file, "/");
  std::string_view& last = parts.back();
  if (const size_t dot = last.rfind('.'); dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
  if (last == "mod" || last == "lib" || last == "main") parts.pop_back();
  return parts;
}

bool is_crate_root(std::string_view file) {
  const std::string_view name = text::after_last(file, '/');
  return name == "lib.rs" || name == "main.rs";
}

// The type a qualifier names its item of: its last segment, the impl's
// type for Self, the type of a qualified self (`<T as Trait>`); empty for a
// keyword of modules (self, super, crate) or where Self has no impl.
std::string named_type(const Indexes& idx, std::string_view last, std::string_view caller_id) {
  if (last.starts_with('<') && last.ends_with('>')) {
    last = text::trim(last.substr(1, last.size() - 2));
    last = text::trim(last.substr(0, last.find(" as ")));
  }
  if (last == "Self") return rust_impl_type_of(idx, caller_id).value_or("");
  if (is_path_keyword(last)) return {};
  return std::string(rust_type_name(last));
}

}  // namespace

std::optional<std::vector<std::string_view>> rust_path_qualifier(std::string_view qualified_path) {
  auto segments = top_level_segments(qualified_path);
  if (!segments || segments->size() < 2) return std::nullopt;
  // An absolute path (`::std::fs::copy`) starts with an empty segment.
  if (segments->front().empty()) segments->erase(segments->begin());
  // Turbofish segments give the arguments of the segment before them.
  const auto turbofish = std::remove_if(segments->begin() + 1, segments->end(),
                                        [](std::string_view s) { return s.starts_with('<'); });
  segments->erase(turbofish, segments->end());
  if (segments->size() < 2) return std::nullopt;
  segments->pop_back();
  return segments;
}

std::string_view rust_type_name(std::string_view written) {
  written = text::trim_end(written.substr(0, written.find('<')));
  size_t start = written.size();
  while (start > 0 && is_name_byte(written[start - 1])) --start;
  return written.substr(start);
}

bool rust_path_names_file(std::span<const std::string_view> qualifier, std::string_view file) {
  size_t keywords = 0;
  while (keywords < qualifier.size() && is_path_keyword(qualifier[keywords])) ++keywords;
  if (keywords == qualifier.size()) {
    // `crate::f` names the crate root; self and super name this file's
    // modules (super from the inline `mod tests` most files end with).
    return qualifier.front() != "crate" || is_crate_root(file);
  }
  const auto modules = qualifier.subspan(keywords);
  const std::vector<std::string_view> own = file_module_path(file);
  return modules.size() <= own.size() && std::equal(modules.rbegin(), modules.rend(), own.rbegin());
}

namespace {

// The type of the impl block that holds the caller as written (`Writer<'a,
// T>`, `tokio::net::TcpListener`): its owner's, or for a closure (or a
// function nested in a method) that of the method around it; none outside
// any impl block.
std::optional<std::string_view> impl_owner_of(const Indexes& idx, std::string_view caller_id) {
  // Up from a closure through the functions that hold it; the bound keeps a
  // malformed table finite.
  std::string_view at = caller_id;
  for (int depth = 0; depth < 64; ++depth) {
    if (const auto owner = owner_of(at, idx.owners)) return owner;
    const auto up = idx.enclosing_functions.find(at);
    if (up == idx.enclosing_functions.end()) return std::nullopt;
    at = up->second;
  }
  return std::nullopt;
}

// Whether the project defines a Rust type of the name.
bool project_defines_type(const Indexes& idx, std::string_view name) {
  const auto found = idx.names.find(name);
  return std::any_of(found.begin(), found.end(), [](const SymbolEntry& e) {
    return e.type && language_from_path(e.file_path) == Language::Rust;
  });
}

// Whether a type is written through another crate's path
// (`tokio::net::TcpListener`, not `crate::net::TcpListener`): a type
// written by its name alone may be one a macro declares (`cfg_net! { pub
// struct TcpListener }`), which the graph has no node for.
bool names_other_crate(std::string_view written) {
  const auto segments = top_level_segments(written.substr(0, written.find('<')));
  return segments && segments->size() > 1 && !segments->front().empty() && !is_path_keyword(segments->front());
}

// The primitive types and the standard library's types a project's
// trait is often implemented for, whose inherent methods a path or `self`
// reaches before any trait's.
bool is_standard_type(std::string_view name) {
  static constexpr std::string_view kTypes[] = {
      "bool",   "char",     "str",     "u8",      "u16",      "u32",       "u64",     "u128",   "usize",
      "i8",     "i16",      "i32",     "i64",     "i128",     "isize",     "f32",     "f64",    "String",
      "Vec",    "Box",      "Option",  "Result",  "Rc",       "Arc",       "Cell",    "RefCell", "HashMap",
      "HashSet", "BTreeMap", "BTreeSet", "VecDeque", "BinaryHeap", "Mutex",   "RwLock",  "Path",   "PathBuf",
      "OsStr",  "OsString", "CStr",    "CString", "Duration", "Instant",   "SystemTime", "Cow"};
  return std::find(std::begin(kTypes), std::end(kTypes), name) != std::end(kTypes);
}

// Whether the default method `candidate` belongs to a trait that the
// caller's file implements for the impl's type written as `owner`.
bool impl_trait_default(const Indexes& idx, std::string_view caller_id, std::string_view owner,
                        const SymbolEntry& candidate) {
  const auto trait = idx.trait_functions.find(candidate.id);
  if (trait == idx.trait_functions.end()) return false;
  // The implements edge names the type without its generic arguments.
  const std::string type = std::string(caller_file_of(caller_id)) + "::" +
                           std::string(text::trim_end(owner.substr(0, owner.find('<'))));
  const auto bases = idx.bases.by_class.find(type);
  if (bases == idx.bases.by_class.end()) return false;
  return std::any_of(bases->second.begin(), bases->second.end(),
                     [&](const BaseRef& base) { return base.name == trait->second; });
}

// Whether a path's qualifier may name the trait the candidate's impl
// block implements, written `trait` (its path without type arguments): a
// qualifier whose last segment is the trait's name names that trait only
// where the segments before it agree with the trait's path
// (`ser::Error::custom` is not `de::Error`'s custom), keywords of modules
// aside. A qualifier of another last segment names a type, which the
// caller checks.
bool names_impl_trait(std::span<const std::string_view> qualifier, std::string_view trait) {
  const auto segments = top_level_segments(trait);
  if (!segments || segments->empty() || segments->back() != qualifier.back()) return true;
  auto q = qualifier.rbegin();
  auto t = segments->rbegin();
  for (; q != qualifier.rend() && t != segments->rend(); ++q, ++t) {
    if (is_path_keyword(*q) || is_path_keyword(*t) || q->empty() || t->empty()) break;
    if (*q != *t) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> rust_impl_owner_of(const Indexes& idx, std::string_view caller_id) {
  return impl_owner_of(idx, caller_id);
}

bool rust_project_defines_type(const Indexes& idx, std::string_view name) { return project_defines_type(idx, name); }

bool rust_type_is_foreign(const Indexes& idx, std::string_view written) {
  const std::string_view name = rust_type_name(written);
  return (names_other_crate(written) || is_standard_type(name)) && !project_defines_type(idx, name);
}

std::optional<std::string> rust_impl_type_of(const Indexes& idx, std::string_view caller_id) {
  const auto owner = impl_owner_of(idx, caller_id);
  if (!owner) return std::nullopt;
  return std::string(rust_type_name(*owner));
}

std::optional<bool> rust_self_of_foreign_type(const Indexes& idx, std::string_view qualified_path,
                                              std::string_view caller_id, const SymbolEntry& candidate) {
  const auto qualifier = rust_path_qualifier(qualified_path);
  if (!qualifier || qualifier->back() != "Self") return std::nullopt;
  const auto owner = impl_owner_of(idx, caller_id);
  if (!owner || !rust_type_is_foreign(idx, *owner)) return std::nullopt;
  return impl_trait_default(idx, caller_id, *owner, candidate);
}

bool rust_path_reaches(const Indexes& idx, std::string_view qualified_path, std::string_view caller_id,
                       const SymbolEntry& candidate) {
  if (const auto foreign = rust_self_of_foreign_type(idx, qualified_path, caller_id, candidate)) return *foreign;
  if (!candidate.member) return true;
  const auto qualifier = rust_path_qualifier(qualified_path);
  if (!qualifier) return true;
  const std::string type = named_type(idx, qualifier->back(), caller_id);
  // A primitive or standard type's own methods come before any trait's
  // (`f32::from_bits` in `impl Float for f32`): none of them is the project's.
  if (is_standard_type(type) && !project_defines_type(idx, type)) return false;
  const auto owner = owner_of(candidate.id, idx.owners);
  if (type.empty() || !owner || rust_type_name(*owner) != type) return false;
  // A method of a trait's impl block is reached through that trait's path,
  // never another's of the same name (`impl de::Error for Error` and `impl
  // ser::Error for Error` both write `custom`).
  const auto trait = idx.rust_impl_traits.find(candidate.id.view());
  return trait == idx.rust_impl_traits.end() || names_impl_trait(*qualifier, trait->second);
}

std::optional<bool> rust_path_in_own_file(const Indexes& idx, std::string_view qualified_path,
                                          std::string_view caller_id, const SymbolEntry& candidate) {
  const auto qualifier = rust_path_qualifier(qualified_path);
  if (!qualifier) return std::nullopt;
  if (const auto foreign = rust_self_of_foreign_type(idx, qualified_path, caller_id, candidate)) return *foreign;
  if (!candidate.member) return rust_path_names_file(*qualifier, candidate.file_path);
  // A type named through modules (`mio::net::UdpSocket`, `ll::Semaphore`
  // after `use … as ll`) is this file's only where they name this file.
  const std::span<const std::string_view> modules(qualifier->data(), qualifier->size() - 1);
  if (!modules.empty() && !rust_path_names_file(modules, candidate.file_path)) return false;
  return rust_path_reaches(idx, qualified_path, caller_id, candidate);
}

}  // namespace ostrel::indexer
