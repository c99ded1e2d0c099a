/*
 * Builds the map's containment tree in one vector of nodes that refer to each other by index, cuts
 * it to size and turns what is left into answer nodes. add_files lays out layers, folders and
 * files, and rank_and_truncate and apply_node_budget then work from each node's raw_score, which
 * is set through nodes() and not here. Cutting only unlinks a node from its parent's child list;
 * the entry stays in the vector, so indices remain valid and reachable() decides what still
 * counts. record_truncations compares against the child counts that rank_and_truncate stored,
 * finish copies those records, and visible_nodes needs the numbering finish produced.
 */
#include "codemap/tree.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "codemap/layers.h"

namespace ostrel::codemap {

namespace {

// The constructor puts the system node in first, so it has index 0.
constexpr size_t kRoot = 0;

// Descending by a score; NaN ranks after every number and level with NaN,
// so the order stays total and the id decides among equals.
bool greater_score(float l, float r) {
  if (std::isnan(l) || std::isnan(r)) return !std::isnan(l) && std::isnan(r);
  return l > r;
}

// Ascending counterpart of greater_score, again with NaN after every number. Sorting with a plain
// < would break the strict ordering std::stable_sort requires once a NaN appears.
bool less_score(float l, float r) {
  if (std::isnan(l) || std::isnan(r)) return !std::isnan(l) && std::isnan(r);
  return l < r;
}

// The largest score, NaN ignored; none when there is no number.
std::optional<float> max_score(const std::vector<Pending>& nodes, const std::vector<size_t>& of) {
  std::optional<float> m;
  for (size_t c : of) {
    const float v = nodes[c].raw_score;
    if (!std::isnan(v) && (!m || v > *m)) m = v;
  }
  return m;
}

// The first layer, in layer order, that holds files under each folder
// (every proper prefix of a placed path ending before a '/').
std::map<std::string, Layer> first_layer_of_folders(const std::map<std::string, std::optional<Layer>>& layer_of) {
  // A path such as "src/a/x.c" contributes its layer to "src" and to "src/a"; a later path
  // replaces the entry only if its layer comes earlier.
  std::map<std::string, Layer> first;
  for (const auto& [path, layer] : layer_of) {
    if (!layer) continue;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto [it, fresh] = first.try_emplace(path.substr(0, slash), *layer);
      if (!fresh && *layer < it->second) it->second = *layer;
    }
  }
  return first;
}

}  // namespace

// With files of "src" in the application and test layers and application first, the ids are
// "dir:src" and "dir:src@test".
std::string folder_id(std::string_view folder, Layer layer, Layer first_layer) {
  std::string id = "dir:" + std::string(folder);
  if (layer != first_layer) id += "@" + std::string(to_text(layer));
  return id;
}

// For example, 0.66667 becomes 6666.7, rounds to 6667 and gives 0.6667. Scaling is done in double
// so that float error does not shift the digit being rounded.
float round4(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return static_cast<float>(std::round(static_cast<double>(x) * 10000.0) / 10000.0);
}

// Importance is set to 1 here because ranking only assigns it to children, and the system node is
// nobody's child.
TreeBuilder::TreeBuilder() {
  Pending system;
  system.id = "system";
  system.name = "system";
  system.kind = MapNodeKind::System;
  system.importance = 1.0f;
  nodes_.push_back(std::move(system));
}

// A parent must exist before its children, so a child's index is higher than its parent's;
// compress_folders depends on that. The push may reallocate the vector, so references to nodes do
// not survive a call, while indices do.
size_t TreeBuilder::add(Pending node, size_t parent) {
  node.parent = parent;
  nodes_.push_back(std::move(node));
  nodes_[parent].children.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

void TreeBuilder::add_files(const std::map<std::string, FileFacts>& files,
                            const std::map<std::string, std::string>& path_to_file_id) {
  std::map<std::string, std::optional<Layer>> layer_of;
  for (const auto& [path, facts] : files) layer_of[path] = classify(path, facts.symbols > 0);
  std::map<Layer, size_t> layer_node;
  for (Layer layer : kLayers) {
    const bool used = std::any_of(layer_of.begin(), layer_of.end(), [&](const auto& e) { return e.second == layer; });
    if (!used) continue;
    Pending n;
    n.id = "layer:" + std::string(to_text(layer));
    n.name = std::string(display_name(layer));
    n.kind = MapNodeKind::Layer;
    n.layer = layer;
    layer_node[layer] = add(std::move(n), kRoot);
  }
  const std::map<std::string, Layer> first_layer = first_layer_of_folders(layer_of);
  // Keyed by layer as well as folder, because a folder whose files fall into two layers needs a
  // separate node under each.
  std::map<std::pair<Layer, std::string>, size_t> folders;
  for (const auto& [path, layer] : layer_of) {
    if (!layer) continue;
    size_t at = layer_node.at(*layer);
    size_t start = 0;
    // Walks down the path one folder at a time, reusing or creating the node for each prefix. For
    // "src/a/x.c" the prefixes are "src" and "src/a", the node names "src" and "a", and the rest,
    // "x.c", names the file.
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
      const std::string folder = path.substr(0, slash);
      auto [it, fresh] = folders.try_emplace({*layer, folder}, 0);
      if (fresh) {
        Pending n;
        n.id = folder_id(folder, *layer, first_layer.at(folder));
        if (*layer != first_layer.at(folder)) ++cuts_.split_folder_copies;
        n.name = path.substr(start, slash - start);
        n.kind = MapNodeKind::Folder;
        n.layer = layer;
        n.path = folder;
        it->second = add(std::move(n), at);
      }
      at = it->second;
      start = slash + 1;
    }
    Pending f;
    const auto id = path_to_file_id.find(path);
    // A path without a known file id still gets a node, under an id made from the path.
    f.id = id != path_to_file_id.end() ? id->second : "file:" + path;
    f.name = path.substr(start);
    f.layer = layer;
    f.path = path;
    f.file = path;
    f.files = 1;
    add(std::move(f), at);
  }
  // Runs only after all files are placed, since a folder's child count is not final before that.
  compress_folders();
}

void TreeBuilder::compress_folders() {
  // Going from the last index to the first handles inner folders before outer ones, so a whole
  // chain folds in one pass. With src, src/a and src/a/b each the single child of the one before,
  // src/a folds into src/a/b, then src does too, leaving src/a/b with compressed_from src, src/a.
  for (size_t i = nodes_.size(); i-- > 0;) {
    Pending& n = nodes_[i];
    if (n.kind != MapNodeKind::Folder || n.children.size() != 1 || !n.parent) continue;
    const size_t c = n.children[0];
    Pending& child = nodes_[c];
    if (child.kind != MapNodeKind::Folder) continue;
    std::vector<std::string> from = n.compressed_from;
    from.push_back(*n.path);
    from.insert(from.end(), child.compressed_from.begin(), child.compressed_from.end());
    child.compressed_from = std::move(from);
    child.name = *child.path;
    child.parent = n.parent;
    auto& siblings = nodes_[*n.parent].children;
    // Replacing in place keeps the surviving folder at the position its parent's child list
    // already had.
    std::replace(siblings.begin(), siblings.end(), i, c);
    // The folded folder keeps its slot but loses its links, so no walk from the root meets it.
    n.parent.reset();
    n.children.clear();
  }
}

// Each entry is seen twice: first it is marked and its children are pushed above it, then it is
// emitted once they have all been popped.
std::vector<size_t> TreeBuilder::post_order() const {
  std::vector<size_t> out;
  std::vector<std::pair<size_t, bool>> stack{{kRoot, false}};
  while (!stack.empty()) {
    auto& [index, expanded] = stack.back();
    if (expanded) {
      out.push_back(index);
      stack.pop_back();
      continue;
    }
    expanded = true;
    const size_t at = index;  // the push below may move the stack
    for (size_t c : nodes_[at].children) stack.emplace_back(c, false);
  }
  return out;
}

void TreeBuilder::rank_and_truncate(uint64_t cap) {
  cap = std::max<uint64_t>(cap, 1);
  for (Pending& n : nodes_) {
    n.children_before = n.children.size();
    if (n.children.empty()) continue;
    const auto m = max_score(nodes_, n.children);
    for (size_t c : n.children) {
      const float r = nodes_[c].raw_score;
      // Scores 8, 2 and NaN give importance 1, 0.25 and 0. When the best score is not above 0, all
      // siblings get 0 and the id alone orders them.
      nodes_[c].importance = (m && *m > 0 && !std::isnan(r)) ? std::clamp(r / *m, 0.0f, 1.0f) : 0.0f;
    }
    std::stable_sort(n.children.begin(), n.children.end(), [&](size_t l, size_t r) {
      const float li = nodes_[l].importance, ri = nodes_[r].importance;
      if (greater_score(li, ri)) return true;
      if (greater_score(ri, li)) return false;
      return nodes_[l].id < nodes_[r].id;
    });
    // Ranks are given before the cut, so children beyond the cap have one too.
    for (size_t k = 0; k < n.children.size(); ++k) nodes_[n.children[k]].sibling_rank = k + 1;
    if (n.children.size() > cap) {
      cuts_.children_cut_by_cap += n.children.size() - cap;
      n.children.resize(cap);
    }
  }
}

std::vector<size_t> TreeBuilder::reachable() const {
  std::vector<size_t> out;
  std::vector<size_t> stack{kRoot};
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    out.push_back(i);
    // Pushed in reverse so that children come off the stack in their listed order.
    for (auto it = nodes_[i].children.rbegin(); it != nodes_[i].children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

void TreeBuilder::apply_node_budget(uint64_t budget) {
  budget = std::max<uint64_t>(budget, 1);
  const auto live = reachable();
  if (live.size() <= budget) return;
  // Files are leaves, so each removal lowers the node count by exactly one; 12 live nodes and a
  // budget of 10 mean two removals.
  uint64_t excess = live.size() - budget;
  std::vector<size_t> files;
  for (size_t i : live) {
    if (nodes_[i].kind == MapNodeKind::File) files.push_back(i);
  }
  std::stable_sort(files.begin(), files.end(), [&](size_t l, size_t r) {
    const float ls = nodes_[l].raw_score, rs = nodes_[r].raw_score;
    if (less_score(ls, rs)) return true;
    if (less_score(rs, ls)) return false;
    return nodes_[l].id < nodes_[r].id;
  });
  for (size_t f : files) {
    if (excess == 0) break;
    if (!nodes_[f].parent) continue;
    auto& siblings = nodes_[*nodes_[f].parent].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), f), siblings.end());
    // The old parent is saved before the link is cleared, because visible_nodes climbs through it
    // to find the node that stands for this file.
    dropped_parent_[f] = *nodes_[f].parent;
    nodes_[f].parent.reset();
    ++cuts_.files_removed_by_budget;
    --excess;
  }
}

// Call after both cuts: 10 children capped to 6, with one more lost to the budget, are recorded as
// 5 shown and 5 ranked below.
void TreeBuilder::record_truncations() {
  for (Pending& n : nodes_) {
    n.truncation.reset();
    if (n.children.size() < n.children_before) {
      n.truncation = Truncation{n.children.size(), n.children_before - n.children.size()};
    }
  }
}

std::vector<MapNode> TreeBuilder::finish(NodeChain& chain, std::map<size_t, size_t>& number_of) {
  auto live = reachable();
  std::sort(live.begin(), live.end());
  // All numbers are assigned before the loop below, which looks up each parent's number.
  for (size_t k = 0; k < live.size(); ++k) number_of[live[k]] = k;
  std::vector<MapNode> out;
  for (size_t i : live) {
    const Pending& p = nodes_[i];
    MapNode n{p.id,        p.kind,          p.name,  std::nullopt,    p.path,         p.layer,
              {},          p.compressed_from, p.files, p.sibling_rank, round4(p.importance), round4(p.raw_score),
              p.signals,   p.security,      p.truncation};
    if (p.parent) n.parent = nodes_[*p.parent].id;
    for (size_t c : p.children) n.children.push_back(nodes_[c].id);
    if (p.truncation) {
      // These two totals are filled only here, so cuts() is complete only after finish, and a
      // second call would add them again.
      ++cuts_.truncated_parents;
      cuts_.children_ranked_below += p.truncation->ranked_below;
    }
    chain.ids.push_back(p.id);
    chain.parents.push_back(p.parent ? std::optional<size_t>(number_of.at(*p.parent)) : std::nullopt);
    out.push_back(std::move(n));
  }
  return out;
}

std::map<std::string, size_t> TreeBuilder::visible_nodes(const std::map<size_t, size_t>& number_of) const {
  std::map<std::string, size_t> visible;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i].file) continue;
    std::optional<size_t> at = i;
    // Climbs from the file to the nearest finished node. A file cut by the cap still has its
    // parent link, while one removed by the budget continues through dropped_parent_.
    while (at) {
      if (auto n = number_of.find(*at); n != number_of.end()) {
        visible[*nodes_[i].file] = n->second;
        break;
      }
      if (nodes_[*at].parent) {
        at = nodes_[*at].parent;
      } else if (auto d = dropped_parent_.find(*at); d != dropped_parent_.end()) {
        at = d->second;
      } else {
        at.reset();
      }
    }
  }
  return visible;
}

}  // namespace ostrel::codemap
