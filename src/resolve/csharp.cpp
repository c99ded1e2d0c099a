/*
 * Maps the name in a C# using directive to the files that declare that namespace. The constructor
 * finds and parses the sources, adds their namespaces to one shared tree and files each path under
 * the node of every namespace it declares. A lookup parses nothing: it descends the same tree part
 * by part and reads the index at the node it reaches. Nodes are positions in the tree's vector,
 * which only grows, so a node stays valid but means something only with the tree that issued it.
 */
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

// std::unique drops only neighbouring duplicates, so the sort has to come first; it also gives
// lookups their path order.
void sort_unique(std::vector<fs::path>& files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
}

}  // namespace

// Reuses the parts already present and creates the rest. In an empty tree, "A.B" makes A node 1
// and B node 2; adding "A.C" later reuses node 1 and makes C node 3.
NamespaceTree::Node NamespaceTree::add(Node parent, std::string_view dotted) {
  size_t start = 0;
  for (;;) {
    // The minimum turns "no dot found" into the end of the text, which marks the last part.
    const size_t dot = std::min(dotted.find('.', start), dotted.size());
    const std::string_view part = dotted.substr(start, dot - start);
    auto& children = parts_[parent].children;
    if (const auto it = children.find(part); it != children.end()) {
      parent = it->second;
    } else {
      // The new node's number is the size before the append. The child entry must also be written
      // before push_back, which may move the parts and leave `children` dangling.
      const Node added = parts_.size();
      children.emplace(std::string(part), added);
      parts_.push_back(Part{parent, std::string(part), {}});
      parent = added;
    }
    if (dot == dotted.size()) return parent;
    start = dot + 1;
  }
}

// Success means only that the path exists in the tree: after "A.B" is added, "A" is found too,
// even if no file declares it.
std::optional<NamespaceTree::Node> NamespaceTree::find(std::string_view dotted) const {
  Node at = kRoot;
  size_t start = 0;
  for (;;) {
    const size_t dot = std::min(dotted.find('.', start), dotted.size());
    const auto& children = parts_[at].children;
    const auto it = children.find(dotted.substr(start, dot - start));
    if (it == children.end()) return std::nullopt;
    at = it->second;
    if (dot == dotted.size()) return at;
    start = dot + 1;
  }
}

std::string NamespaceTree::dotted(Node node) const {
  std::vector<const std::string*> names;
  for (; node != kRoot; node = parts_[node].parent) names.push_back(&parts_[node].name);
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // The second test keeps the dot after an empty first part: the parts "" and "B" give ".B",
    // although `out` is still empty when B is reached.
    if (!out.empty() || it != names.rbegin()) out += '.';
    out += **it;
  }
  return out;
}

std::vector<NamespaceTree::Node> declared_namespaces(NamespaceTree& tree, ParserCache& cache, std::string_view source,
                                                     std::string_view file) {
  // A namespace is declared with its keyword, which the parse takes from
  // the text as written (its recovery never supplies a missing keyword
  // before a name): a text without the word declares none, and is not
  // parsed, which for a large file the grammar recovers slowly on is most
  // of its build.
  if (source.find("namespace") == std::string_view::npos) return {};
  SyntaxTree parsed = parse_with_language(cache, "csharp", source, file);
  if (!parsed) return {};
  // Frames carry the node of the namespace around them, so a deep nest
  // costs no copies of the names around it.
  std::vector<NamespaceTree::Node> found;
  walk_preorder(ts_tree_root_node(parsed.get()), NamespaceTree::kRoot,
                [&](TSNode node, NamespaceTree::Node outer, const auto& descend) {
                  if (!is_named_kind(node, "namespace_declaration") &&
                      !is_named_kind(node, "file_scoped_namespace_declaration")) {
                    descend(node, outer);
                    return;
                  }
                  const TSNode name_node = field(node, "name");
                  const std::string_view name =
                      is_null(name_node) ? std::string_view{} : text::trim(node_view(name_node, source));
                  // A declaration without a name adds nothing, but its body is still searched
                  // under the outer namespace.
                  if (name.empty()) {
                    descend(node, outer);
                    return;
                  }
                  // For `namespace A { namespace B.C {} }` this records A and then A.B.C; A.B
                  // becomes a node of the tree but is not recorded as declared.
                  found.push_back(tree.add(outer, name));
                  descend(node, found.back());
                });
  // One text may open the same namespace several times.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

CSharpResolver::CSharpResolver(const fs::path& root) {
  ParserCache cache;
  for (const fs::path& file : find_csharp_files(root)) {
    const fs::path rel = file.lexically_relative(root);
    // An empty result means no relative path could be formed, and a leading ".." means the file
    // lies outside the root; neither can be stored as a repository path.
    if (rel.empty() || *rel.begin() == "..") continue;
    const auto text = read_text_in_root(root, file);
    if (!text) continue;
    for (const NamespaceTree::Node ns : declared_namespaces(namespaces_, cache, *text, file.string())) {
      namespace_index_[ns].push_back(rel);
    }
  }
  for (auto& [ns, files] : namespace_index_) sort_unique(files);
}

std::vector<fs::path> CSharpResolver::resolve_namespace(std::string_view specifier, const fs::path&,
                                                        const std::vector<fs::path>&) const {
  const std::string_view spec = text::trim(specifier);
  if (spec.empty()) return {};
  size_t start = 0;
  // The bound is inclusive so that the empty part after a trailing dot is checked too: for "A."
  // the second round starts at 2, the size of the text.
  while (start <= spec.size()) {
    size_t end = spec.find('.', start);
    if (end == std::string_view::npos) end = spec.size();
    if (!text::is_word_text(spec.substr(start, end - start), "_@")) return {};
    start = end + 1;
  }
  const std::optional<NamespaceTree::Node> ns = namespaces_.find(spec);
  if (!ns) return {};
  const auto it = namespace_index_.find(*ns);
  // A node that is merely a prefix of declared names has no index entry and gives an empty list.
  return it == namespace_index_.end() ? std::vector<fs::path>{} : it->second;
}

}  // namespace ostrel
