#include "resolve/scope_index.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cassert>
#include <functional>
#include <set>

#include "resolve/paths.h"
#include "util/files.h"
#include "util/flat_slots.h"
#include "util/ordered_work.h"
#include "util/text.h"

namespace ostrel {

// ---- Building the file scopes ------------------------------------------------

namespace {

// A path relative to the root, rebuilt lexically and joined with '/'.
std::string dir_key(const fs::path& dir) { return slash_key(normalize_lexically(dir)); }

// Hands each line of `text` to on_line, up to the end, the first line that
// is not UTF-8, or the first line for which on_line returns true. Only the
// lines looked at are split off and checked: a package clause is usually
// on the first lines.
template <class OnLine>
void each_line(std::string_view text, OnLine&& on_line) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!text::is_valid_utf8(line) || on_line(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

bool is_identifier_char(UChar32 c) {
  if (c == '_' || c == '`') return true;
  if (u_isUAlphabetic(c)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Non-empty, no leading ASCII digit, only letters, digits, '_' and '`'.
bool is_package_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c < 0 || !is_identifier_char(c)) return false;
  }
  return true;
}

bool is_dotted_name(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    if (!is_package_identifier(s.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The line before its earliest "//" or "#", trimmed.
std::string_view without_comment(std::string_view line) {
  return text::trim(line.substr(0, std::min(line.find("//"), line.find('#'))));
}

// The trimmed text after `keyword` when the line begins with it and a white
// space character follows; none otherwise.
std::optional<std::string_view> after_keyword(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword)) return std::nullopt;
  const std::string_view rest = line.substr(keyword.size());
  if (rest.empty() || text::trim_start(rest).size() == rest.size()) return std::nullopt;
  return text::trim(rest);
}

// The offset of the first token at or after `at`: white space, line
// comments and block comments are skipped (an unterminated one runs to the end).
size_t skip_go_blanks(std::string_view text, size_t at) {
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("//")) {
      at = std::min(text.size(), text.find('\n', at));
    } else if (rest.starts_with("/*")) {
      const size_t close = text.find("*/", at + 2);
      at = close == std::string_view::npos ? text.size() : close + 2;
    } else if (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' || rest.front() == '\n') {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

// The name of the package clause, the first token of a Go file after
// comments: a godoc example reading "package main" inside the comment above
// it is not the file's package. None when the file does not begin with a
// clause whose name is a valid identifier.
std::optional<std::string_view> go_package(std::string_view text) {
  constexpr std::string_view kKeyword = "package";
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark
  const size_t keyword = skip_go_blanks(text, 0);
  if (!text.substr(keyword).starts_with(kKeyword)) return std::nullopt;
  const size_t after = keyword + kKeyword.size();
  const size_t start = skip_go_blanks(text, after);
  if (start == after) return std::nullopt;  // "packagemain" is one word
  std::string_view word = text.substr(start);
  word = word.substr(0, std::min({text::find_white_space(word), word.find('/'), word.find(';')}));
  if (!is_package_identifier(word)) return std::nullopt;
  return word;
}

std::optional<FileScope> go_scope(const std::string& path, std::string_view text) {
  const fs::path file(path);
  const std::string name = file.filename().native();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  const auto package = go_package(text);
  if (!package) return std::nullopt;
  const std::string base = "go:" + dir_key(file.parent_path()) + ":" + std::string(*package);
  if (name.ends_with("_test.go")) return FileScope{base + ":test", {base + ":test", base + ":main"}};
  return FileScope{base + ":main", {base + ":main"}};
}

std::optional<std::string_view> jvm_package(std::string_view text) {
  std::optional<std::string_view> found;
  each_line(text, [&](std::string_view raw) {
    auto rest = after_keyword(without_comment(raw), "package");
    if (!rest) return false;
    std::string_view name = *rest;
    while (name.ends_with(';')) name.remove_suffix(1);
    name = text::trim(name);
    if (is_dotted_name(name)) found = name;
    return found.has_value();
  });
  return found;
}

// A PHP namespace name: identifiers joined by backslashes ("App\Models").
bool is_php_namespace_name(std::string_view s) {
  while (true) {
    const size_t sep = s.find('\\');
    if (!is_package_identifier(s.substr(0, sep))) return false;
    if (sep == std::string_view::npos) return true;
    s.remove_prefix(sep + 1);
  }
}

// The namespace a PHP file declares first ("App\Models"): the name of
// the first line that begins with a `namespace` statement. The empty text
// for a file that declares none, or opens the global one (`namespace {`):
// its names are global. None when that statement names no valid name.
std::optional<std::string> php_namespace(std::string_view text) {
  std::optional<std::string> found;
  bool invalid = false;
  each_line(text, [&](std::string_view raw) {
    auto rest = after_keyword(without_comment(raw), "namespace");
    if (!rest) return false;
    const std::string_view name = text::trim(rest->substr(0, std::min(rest->find(';'), rest->find('{'))));
    if (name.empty() || is_php_namespace_name(name)) {
      found = std::string(name);
    } else {
      invalid = true;
    }
    return true;
  });
  if (invalid) return std::nullopt;
  return found.value_or(std::string());
}

std::optional<FileScope> php_scope(std::string_view text) {
  const auto ns = php_namespace(text);
  if (!ns) return std::nullopt;
  std::string key = php_scope_key(*ns);
  return FileScope{key, {key}};
}

bool ends_source_set(const std::string& name) {
  if (name == "main" || name == "test") return true;
  return name.size() > 4 && (name.ends_with("Main") || name.ends_with("Test"));
}

// The package's segments matched, last first, against the file's
// directories; what is left is the source root. A source root "java" or
// "kotlin" inside a source set ("main", "jvmTest") gives the source set.
// A Java file whose directories do not spell its package has no scope. A
// Kotlin file may leave out the package's leading segments (the layout
// Kotlin recommends: `src/channels/Channel.kt` of the package
// `kotlinx.coroutines.channels`), so its source root is where the
// directories stop spelling the package.
std::optional<FileScope> jvm_scope(const std::string& path, std::string_view text) {
  const auto package = jvm_package(text);
  if (!package) return std::nullopt;
  std::vector<std::string_view> segments;
  for (size_t start = 0;;) {
    const size_t dot = package->find('.', start);
    segments.push_back(package->substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const bool kotlin = path_extension(path) == "kt";
  fs::path dir = normalize_lexically(fs::path(path).parent_path());
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (dir.empty() || dir.filename().native() != *it) {
      if (kotlin) break;
      return std::nullopt;
    }
    dir = dir.parent_path();
  }
  const std::string root_name = dir.filename().native();
  if ((root_name == "java" || root_name == "kotlin") && dir.has_parent_path() &&
      ends_source_set(dir.parent_path().filename().native())) {
    dir = dir.parent_path();
  }
  const std::string key = "jvm:" + dir_key(dir) + ":" + std::string(*package);
  return FileScope{key, {key}};
}

// The one namespace a C# file declares; none when it declares none or two.
std::optional<std::string> cs_namespace(std::string_view text) {
  std::optional<std::string> found;
  bool two = false;
  each_line(text, [&](std::string_view raw) {
    auto rest = after_keyword(without_comment(raw), "namespace");
    if (!rest) return false;
    std::string_view name = rest->substr(0, rest->find(';'));
    name = text::trim(name.substr(0, name.find('{')));
    if (!is_dotted_name(name)) return false;
    if (!found) {
      found = std::string(name);
    } else if (*found != name) {
      two = true;
    }
    return two;
  });
  if (two) return std::nullopt;
  return found;
}

std::optional<FileScope> cs_scope(const std::string& path, std::string_view text,
                                  const std::vector<fs::path>& projects) {
  const auto ns = cs_namespace(text);
  if (!ns) return std::nullopt;
  const fs::path file = normalize_lexically(path);
  for (const fs::path& project : projects) {
    if (!is_within(project, file)) continue;
    const std::string prefix = "cs:" + dir_key(project) + ":";
    FileScope scope{prefix + *ns, {prefix + *ns}};
    // The code of a namespace sees the types of the namespaces around it
    // (`Acme.Json.Bson` sees those of `Acme.Json` and `Acme`), the nearest
    // after its own.
    for (size_t dot = ns->rfind('.'); dot != std::string::npos && dot > 0; dot = ns->rfind('.', dot - 1)) {
      scope.visible.push_back(prefix + ns->substr(0, dot));
    }
    return scope;
  }
  return std::nullopt;
}

bool is_project_file(const fs::path& file) {
  const std::string ext = file.extension().native();
  return ext == ".csproj" || ext == ".fsproj" || ext == ".vbproj";
}

// Directories (relative to root) holding a .NET project file, down to 12
// levels, through the directories `enter` accepts; symbolic links are not
// followed.
void walk_projects(const fs::path& root, const fs::path& rel, int depth, const DirFilter& enter,
                   std::vector<fs::path>& out) {
  if (depth > 12) return;
  for (const DirEntry& e : list_directory_sorted(root / rel)) {
    if (e.is_dir) {
      if (enter(e)) walk_projects(root, rel / e.name, depth + 1, enter, out);
    } else if (is_project_file(e.path.filename())) {
      out.push_back(normalize_lexically(rel));
    }
  }
}

// Project directories, deepest first, equal depths in path order.
std::vector<fs::path> project_dirs(const fs::path& root) {
  std::vector<fs::path> dirs;
  // .NET's own output and restored packages besides the shared filter.
  walk_projects(root, fs::path(), 0, source_dir_filter(root, {"bin", "obj", "packages"}), dirs);
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  std::stable_sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return component_count(a) > component_count(b);
  });
  return dirs;
}

}  // namespace

namespace {

// The scope of one Go, JVM, C# or PHP file; none when it cannot be read as a
// regular file inside the root or declares no scope.
std::optional<FileScope> file_scope(const fs::path& root, const std::string& path,
                                    const std::vector<fs::path>& projects) {
  const auto bytes = read_file_in_root(root, root / path);
  if (!bytes) return std::nullopt;
  const std::string_view ext = path_extension(path);
  if (ext == "php") return php_scope(*bytes);
  return ext == "go" ? go_scope(path, *bytes) : ext == "cs" ? cs_scope(path, *bytes, projects) : jvm_scope(path, *bytes);
}

// Files read and scoped together on one worker.
constexpr size_t kFilesPerBatch = 64;

// The workers keep nothing between batches.
struct NoState {};

}  // namespace

ScopeIndex ScopeIndex::build(const fs::path& root, const std::vector<std::string>& files, size_t workers) {
  ScopeIndex index;
  const bool any_cs =
      std::any_of(files.begin(), files.end(), [](const std::string& f) { return path_extension(f) == "cs"; });
  const std::vector<fs::path> projects = any_cs ? project_dirs(root) : std::vector<fs::path>{};
  std::vector<const std::string*> scoped;
  for (const std::string& path : files) {
    const std::string_view ext = path_extension(path);
    if (ext == "go" || ext == "java" || ext == "kt" || ext == "cs" || ext == "php") scoped.push_back(&path);
  }
  // Reading the files is most of the work: they are read and scoped on the
  // workers, a batch at a time, and kept here (a map by path: the order
  // they arrive in changes nothing).
  const size_t batches = (scoped.size() + kFilesPerBatch - 1) / kFilesPerBatch;
  const auto first_of = [](size_t batch) { return batch * kFilesPerBatch; };
  for_each_in_order<NoState>(
      batches, std::max<size_t>(workers, 1), 2 * std::max<size_t>(workers, 1),
      [&](NoState&, size_t batch) {
        std::vector<std::optional<FileScope>> scopes;
        for (size_t i = first_of(batch); i < std::min(scoped.size(), first_of(batch + 1)); ++i) {
          scopes.push_back(file_scope(root, *scoped[i], projects));
        }
        return scopes;
      },
      [&](size_t batch, std::vector<std::optional<FileScope>> scopes) {
        for (size_t k = 0; k < scopes.size(); ++k) {
          if (scopes[k]) index.files_[*scoped[first_of(batch) + k]] = std::move(*scopes[k]);
        }
      });
  std::set<std::string> own;
  for (const auto& [path, scope] : index.files_) own.insert(scope.own);
  for (auto& [path, scope] : index.files_) {
    const auto main = main_scope_of(scope.own);
    if (main && own.contains(*main) &&
        std::find(scope.visible.begin(), scope.visible.end(), *main) == scope.visible.end()) {
      scope.visible.push_back(*main);
    }
  }
  return index;
}

std::optional<std::string> main_scope_of(std::string_view key) {
  if (key.starts_with("go:")) {
    if (key.size() < 8 || !key.ends_with(":test")) return std::nullopt;
    return std::string(key.substr(0, key.size() - 5)) + ":main";
  }
  if (!key.starts_with("jvm:")) return std::nullopt;
  const std::string_view rest = key.substr(4);
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const fs::path dir(std::string(rest.substr(0, colon)));
  const std::string_view package = rest.substr(colon + 1);
  const std::string last = dir.filename().native();
  std::string renamed;
  if (last == "test") {
    renamed = "main";
  } else if (last.size() >= 4 && last.ends_with("Test")) {
    renamed = last.substr(0, last.size() - 4) + "Main";
  } else {
    return std::nullopt;
  }
  return "jvm:" + dir_key(dir.parent_path() / renamed) + ":" + std::string(package);
}

const FileScope* ScopeIndex::scope_of(const std::string& file_path) const {
  auto it = files_.find(file_path);
  return it == files_.end() ? nullptr : &it->second;
}

bool ScopeIndex::any_scope_of(std::string_view prefix) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const auto& file) { return file.second.own.starts_with(prefix); });
}

// ---- Members: registration and lookup ------------------------------------------

bool is_scope_type(std::string_view node_type) {
  return node_type == "enum" || node_type == "class" || node_type == "trait" || node_type == "struct" ||
         node_type == "interface" || node_type == "typealias";
}

namespace {

// Whether a symbol of this kind, in a file of this extension, belongs to
// the file's package or namespace.
bool joins_scope(std::string_view extension, std::string_view node_type) {
  if (extension == "java" || extension == "kt" || extension == "cs") return is_scope_type(node_type);
  if (extension == "go") return node_type != "field" && node_type != "method";
  // A PHP namespace's classes and interfaces; its functions are left out, as
  // a call through a variable (`$f()`) names a function as a call of one
  // does, and a closure held in a variable is a function named after it.
  if (extension == "php") return node_type == "class" || node_type == "interface";
  return false;
}

}  // namespace

uint64_t ScopeIndex::member_hash(uint32_t scope, uint64_t name_hash) {
  // The finalizer of MurmurHash3 over the name's hash and the scope's number.
  uint64_t hash = name_hash ^ (uint64_t{scope} * 0x9e3779b97f4a7c15ULL);
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  return hash;
}

size_t ScopeIndex::slot_of(uint32_t scope, std::string_view name, uint64_t name_hash) const {
  return probe_slots(members_, member_hash(scope, name_hash), [&](const MemberSlot& slot) {
    return slot.name == nullptr || (slot.scope == scope && TextArena::counted(slot.name) == name);
  });
}

void ScopeIndex::make_room_for_member() {
  if (slots_hold(member_count_ + 1, members_.size())) return;
  std::vector<MemberSlot> old(members_.empty() ? 16 : members_.size() * 2);
  old.swap(members_);
  for (const MemberSlot& slot : old) {
    if (slot.name == nullptr) continue;
    const std::string_view name = TextArena::counted(slot.name);
    members_[slot_of(slot.scope, name, name_hash_of(name))] = slot;
  }
}

void ScopeIndex::insert_scope(const std::string& file_path, FileScope scope) {
  files_[file_path] = std::move(scope);
}

void ScopeIndex::add_member(const std::string& file_path, const std::string& name, const std::string& node_type,
                            const std::optional<std::string>& qualified_name, const std::string& visibility) {
  auto file = files_.find(file_path);
  if (file == files_.end()) return;
  const std::string_view extension = path_extension(file_path);
  if ((extension == "java" || extension == "cs") && visibility == "private") return;
  // A nested type or a member of a type is not a member of the package.
  if (qualified_name && qualified_name->find('.') != std::string::npos) return;
  if (!joins_scope(extension, node_type)) return;
  const auto number = [&](std::string_view text) { return texts_.insert(text).first; };
  const uint32_t scope = number(file->second.own);
  make_room_for_member();
  MemberSlot& slot = members_[slot_of(scope, name, name_hash_of(name))];
  if (slot.name == nullptr) {
    const uint32_t path = number(file_path);
    assert(path < kSeveral && "fewer than 2^31 scopes and paths");
    slot = MemberSlot{names_.keep_counted(name), scope, path};
    ++member_count_;
  } else if (texts_.text(slot.path_and_several & ~kSeveral) != file_path) {
    slot.path_and_several |= kSeveral;
  }
}

std::optional<std::string> ScopeIndex::lookup_in_scope(std::string_view scope, std::string_view name) const {
  const auto scope_number = texts_.find(scope);
  if (!scope_number || members_.empty()) return std::nullopt;
  const MemberSlot& slot = members_[slot_of(*scope_number, name, name_hash_of(name))];
  if (slot.name == nullptr || (slot.path_and_several & kSeveral) != 0) return std::nullopt;
  return std::string(texts_.text(slot.path_and_several));
}

std::optional<std::string> ScopeIndex::lookup_member(const std::string& file_path, const std::string& name) const {
  auto file = files_.find(file_path);
  if (file == files_.end()) return std::nullopt;
  if (members_.empty()) return std::nullopt;
  // The name is hashed once for all the scopes it is looked up in.
  const uint64_t name_hash = name_hash_of(name);
  const bool nearest_decides = file->second.own.starts_with("cs:");
  std::optional<uint32_t> answer;
  for (const auto& scope : file->second.visible) {
    const auto scope_number = texts_.find(scope);
    if (!scope_number) continue;
    const MemberSlot& slot = members_[slot_of(*scope_number, name, name_hash)];
    if (slot.name == nullptr) continue;
    // Two files declare the name: no single answer.
    if ((slot.path_and_several & kSeveral) != 0) return std::nullopt;
    const uint32_t path = slot.path_and_several;
    // A C# namespace's own type hides one of a namespace around it.
    if (nearest_decides) return std::string(texts_.text(path));
    if (!answer) {
      answer = path;
    } else if (path != *answer) {
      return std::nullopt;
    }
  }
  if (!answer) return std::nullopt;
  return std::string(texts_.text(*answer));
}

}  // namespace ostrel
