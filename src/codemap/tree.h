// The containment tree of a code map: one system node, the layers that have
// files, their folders (chains of single folders collapsed) and the files;
// ranked per parent, cut to a per-parent cap and a node budget, and turned
// into the answer's nodes with the node that stands for every file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codemap/map.h"

namespace ostrel::codemap {

// One node under construction; referred to by its index in the builder.
struct Pending {
  std::optional<size_t> parent;
  std::string id;
  std::string name;
  MapNodeKind kind = MapNodeKind::File;
  std::optional<Layer> layer;
  std::vector<size_t> children;
  std::vector<std::string> compressed_from;
  std::optional<std::string> path;
  std::optional<std::string> file;  // file nodes: the key of its facts
  Signals signals;
  SecurityCell security;
  std::optional<Truncation> truncation;
  uint64_t children_before = 0;
  uint64_t files = 0;
  uint64_t sibling_rank = 1;
  float raw_score = 0;
  float importance = 0;
};

// What the cuts removed, for the answer's bound record.
struct CutCensus {
  uint64_t children_cut_by_cap = 0;
  uint64_t files_removed_by_budget = 0;
  uint64_t truncated_parents = 0;
  uint64_t children_ranked_below = 0;
  // Folder nodes made for a folder that already has one under an earlier
  // layer (its files fall into several layers); each carries a layer suffix.
  uint64_t split_folder_copies = 0;
};

class TreeBuilder {
 public:
  // The system node alone.
  TreeBuilder();

  // Layers, folders and files of the inventory paths (ascending), each file
  // in the layer `classify` gives it; files without a layer are not placed.
  // Then single-folder chains are collapsed.
  void add_files(const std::map<std::string, FileFacts>& files,
                 const std::map<std::string, std::string>& path_to_file_id);

  // Every reachable node after all nodes of its subtree.
  std::vector<size_t> post_order() const;
  // Importance per parent, children by importance then id, sibling ranks,
  // and at most `cap` (0 taken as 1) children kept per parent.
  void rank_and_truncate(uint64_t cap);
  // Removes the lowest-scoring reachable files until at most `budget` (0
  // taken as 1) nodes remain or no file is left; structural nodes stay.
  void apply_node_budget(uint64_t budget);
  // The truncation record of every node whose children were cut.
  void record_truncations();
  // The reachable nodes in creation order as answer nodes (not yet sorted by
  // id), with their numbers for relation lifting.
  std::vector<MapNode> finish(NodeChain& chain, std::map<size_t, size_t>& number_of);
  // File path -> the number of the finished node that stands for it.
  std::map<std::string, size_t> visible_nodes(const std::map<size_t, size_t>& number_of) const;

  std::vector<Pending>& nodes() { return nodes_; }
  const std::vector<Pending>& nodes() const { return nodes_; }
  const CutCensus& cuts() const { return cuts_; }

 private:
  size_t add(Pending node, size_t parent);
  void compress_folders();
  std::vector<size_t> reachable() const;

  std::vector<Pending> nodes_;
  std::map<size_t, size_t> dropped_parent_;
  CutCensus cuts_;
};

// The id of a folder's node under `layer`: "dir:<folder>" under the first
// layer (in layer order) that holds files below it, "dir:<folder>@<layer>"
// under each later one, so ids stay unique when a folder's files fall into
// several layers.
std::string folder_id(std::string_view folder, Layer layer, Layer first_layer);

// x rounded to four decimals (halves away from zero); 0 when not finite.
float round4(float x);

}  // namespace ostrel::codemap
