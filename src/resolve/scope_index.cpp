#include "resolve/scope_index.h"

#include <algorithm>

namespace ostrel {

// ---- Building the file scopes ------------------------------------------------

// Not built yet: no file gets a scope.
ScopeIndex ScopeIndex::build(const fs::path&, const std::vector<std::string>&) { return {}; }

std::optional<std::string> main_scope_of(std::string_view) { return std::nullopt; }

const FileScope* ScopeIndex::scope_of(const std::string& file_path) const {
  auto it = files_.find(file_path);
  return it == files_.end() ? nullptr : &it->second;
}

// ---- Members: registration and lookup ------------------------------------------

namespace {

// The text after the last '.' of the file name; none when the name has no
// '.' or its only '.' is its first character.
std::string_view file_extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Types are the members of a JVM package or C# namespace.
bool is_type_kind(std::string_view node_type) {
  return node_type == "enum" || node_type == "class" || node_type == "trait" || node_type == "struct" ||
         node_type == "interface" || node_type == "typealias";
}

// Whether a symbol of this kind, in a file of this extension, belongs to
// the file's package or namespace.
bool joins_scope(std::string_view extension, std::string_view node_type) {
  if (extension == "java" || extension == "kt" || extension == "cs") return is_type_kind(node_type);
  if (extension == "go") return node_type != "field" && node_type != "method";
  return false;
}

}  // namespace

void ScopeIndex::insert_scope(const std::string& file_path, FileScope scope) {
  files_[file_path] = std::move(scope);
}

void ScopeIndex::add_member(const std::string& file_path, const std::string& name, const std::string& node_type,
                            const std::optional<std::string>& qualified_name, const std::string& visibility) {
  auto file = files_.find(file_path);
  if (file == files_.end()) return;
  const std::string_view extension = file_extension(file_path);
  if ((extension == "java" || extension == "cs") && visibility == "private") return;
  // A nested type or a member of a type is not a member of the package.
  if (qualified_name && qualified_name->find('.') != std::string::npos) return;
  if (!joins_scope(extension, node_type)) return;
  auto& paths = members_[{file->second.own, name}];
  if (std::find(paths.begin(), paths.end(), file_path) == paths.end()) paths.push_back(file_path);
}

std::optional<std::string> ScopeIndex::lookup_member(const std::string& file_path, const std::string& name) const {
  auto file = files_.find(file_path);
  if (file == files_.end()) return std::nullopt;
  const std::string* answer = nullptr;
  for (const auto& scope : file->second.visible) {
    auto members = members_.find({scope, name});
    if (members == members_.end()) continue;
    for (const auto& path : members->second) {
      if (!answer) {
        answer = &path;
      } else if (path != *answer) {
        return std::nullopt;  // two files declare the name: no single answer
      }
    }
  }
  if (!answer) return std::nullopt;
  return *answer;
}

}  // namespace ostrel
