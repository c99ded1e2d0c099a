#include "resolve/csharp.h"

#include <algorithm>

#include "extract/syntax.h"
#include "resolve/paths.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel {

namespace {

std::vector<fs::path> find_csharp_files(const fs::path& root) {
  std::vector<fs::path> out;
  // .NET's own output, restored packages and test results besides the shared filter.
  walk_project_tree(root, 24, source_dir_filter(root, {"bin", "obj", "packages", "TestResults"}), [&](const DirEntry& e) {
    if (e.name.size() >= 3 && e.name.ends_with(".cs")) out.push_back(e.path);
  });
  return out;
}

void sort_unique(std::vector<fs::path>& files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
}

}  // namespace

std::vector<std::string> declared_namespaces(ParserCache& cache, std::string_view source, std::string_view file) {
  SyntaxTree tree = parse_with_language(cache, "csharp", source, file);
  if (!tree) return {};
  // Frames carry an index into `prefixes` so that a deep tree costs no copies.
  std::vector<std::string> prefixes{""};
  std::vector<std::string> found;
  walk_preorder(ts_tree_root_node(tree.get()), size_t{0},
                [&](TSNode node, size_t prefix, const auto& descend) {
                  if (!is_named_kind(node, "namespace_declaration") &&
                      !is_named_kind(node, "file_scoped_namespace_declaration")) {
                    descend(node, prefix);
                    return;
                  }
                  const TSNode name_node = field(node, "name");
                  const std::string name(is_null(name_node) ? std::string_view{}
                                                            : text::trim(node_view(name_node, source)));
                  if (name.empty()) {
                    descend(node, prefix);
                    return;
                  }
                  const std::string& outer = prefixes[prefix];
                  found.push_back(outer.empty() ? name : outer + "." + name);
                  prefixes.push_back(found.back());
                  descend(node, prefixes.size() - 1);
                });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

CSharpResolver::CSharpResolver(const fs::path& root) {
  ParserCache cache;
  for (const fs::path& file : find_csharp_files(root)) {
    const fs::path rel = file.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") continue;
    const auto text = read_text_in_root(root, file);
    if (!text) continue;
    for (std::string& ns : declared_namespaces(cache, *text, file.string())) namespace_index_[std::move(ns)].push_back(rel);
  }
  for (auto& [ns, files] : namespace_index_) sort_unique(files);
}

std::vector<fs::path> CSharpResolver::resolve_namespace(std::string_view specifier, const fs::path&,
                                                        const std::vector<fs::path>&) const {
  const std::string_view spec = text::trim(specifier);
  if (spec.empty()) return {};
  size_t start = 0;
  while (start <= spec.size()) {
    size_t end = spec.find('.', start);
    if (end == std::string_view::npos) end = spec.size();
    if (!text::is_word_text(spec.substr(start, end - start), "_@")) return {};
    start = end + 1;
  }
  const auto it = namespace_index_.find(std::string(spec));
  return it == namespace_index_.end() ? std::vector<fs::path>{} : it->second;
}

}  // namespace ostrel
