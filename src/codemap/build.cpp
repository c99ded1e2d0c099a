/*
 * Draws the code map of a graph by filling one shared map of per-file facts and then folding it up
 * a containment tree. build_from first runs three graph reads whose failure ends the build, while
 * trouble in history or test reach becomes a note. Order matters: file degrees must exist before
 * the entry walk, and the facts must be complete before aggregate and score copy them into nodes,
 * children first. The tree is cut only after scoring, and relations are then lifted onto the nodes
 * that remain. The completeness record is filled along the way, so a blank lens can be told from
 * an empty one.
 */
#include "codemap/build.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "codemap/layers.h"
#include "codemap/tree.h"
#include "history/hotspots.h"
#include "history/ownership.h"
#include "security/test_reach.h"

namespace ostrel::codemap {

namespace {

using Files = std::map<std::string, FileFacts>;

// ---- Per-file facts beyond the inventory -------------------------------------------

struct Adjacencies {
  // Both directions hold sets, so several edges between the same two files collapse into one
  // neighbour.
  Adjacency inbound;
  Adjacency outbound;
};

// Besides building the two maps, this writes the degrees that entry_walk and file_raw read, so it
// has to run before them. A degree counts distinct neighbouring files, not edges: three calls and
// one import from file A to file B give B an in_degree of 1 and A an out_degree of 1.
Adjacencies adjacency(const std::vector<FileEdge>& edges, Files& files) {
  Adjacencies a;
  for (const auto& e : edges) {
    a.inbound[e.to_file].insert(e.from_file);
    a.outbound[e.from_file].insert(e.to_file);
  }
  // A file without edges in one direction has no entry there and keeps the degree it came with. A
  // path that occurs only in the edges gets no facts here, since the loop runs over the inventory.
  for (auto& [path, f] : files) {
    if (auto it = a.inbound.find(path); it != a.inbound.end()) f.in_degree = it->second.size();
    if (auto it = a.outbound.find(path); it != a.outbound.end()) f.out_degree = it->second.size();
  }
  return a;
}

// Breadth-first from files holding main and from roots of the file graph.
EntrySeeding entry_walk(const Adjacencies& adj, Files& files) {
  EntrySeeding s;
  // Doubles as the visited set: a path enters it once, with its final distance.
  std::map<std::string, uint32_t> hops;
  std::deque<std::string> queue;
  for (const auto& [path, f] : files) {
    s.heuristic_matches += f.entry_points;
    // An isolated file, with no edges either way, is not a root; otherwise unconnected files would
    // count as entries.
    const bool root = f.in_degree == 0 && f.out_degree > 0;
    if (!f.has_main && !root) continue;
    // A file that has main and is also a root is counted under main only, so the two seed counters
    // never overlap and their sum is the number of seeds.
    ++(f.has_main ? s.seeded_by_main : s.seeded_as_graph_root);
    hops[path] = 0;
    queue.push_back(path);
  }
  while (!queue.empty()) {
    const std::string at = std::move(queue.front());
    queue.pop_front();
    const auto out = adj.outbound.find(at);
    if (out == adj.outbound.end()) continue;
    const uint32_t next = hops.at(at) + 1;
    for (const auto& target : out->second) {
      // try_emplace succeeds only on the first visit. Because the queue is first in, first out,
      // that visit is along a shortest path, and cycles end by themselves. With main.cpp -> a.cpp
      // -> b.cpp and main.cpp -> b.cpp, b.cpp gets 1 hop and not 2.
      if (hops.try_emplace(target, next).second) queue.push_back(target);
    }
  }
  // Files that no seed leads to, such as a closed import cycle, are missing from hops and keep
  // hops_from_entry unset, which file_raw treats differently from a distance of 0. Only inventory
  // paths count as reached, so files_reached cannot exceed files_total.
  for (const auto& [path, h] : hops) {
    if (auto it = files.find(path); it != files.end()) {
      it->second.hops_from_entry = h;
      ++s.files_reached;
    }
  }
  s.files_total = files.size();
  return s;
}

// Rounds to a whole number for display, so 90.0 becomes "90". snprintf cuts text that would not
// fit the buffer instead of writing past it.
std::string no_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// Takes the already clamped limit and the effective options, so the sentence states the figures
// the ranking really used and not those the caller asked for.
std::string hot_rule(uint64_t limit, const history::HistoryOptions& eff) {
  const std::string n = std::to_string(limit);
  return "a file is flagged hot when it is among the top " + n +
         " by git_history's recency-weighted commit heat (half-life " + no_decimals(eff.half_life_days) +
         " days, window " + std::to_string(eff.window_days) + " days, bulk commits over " +
         std::to_string(eff.bulk_commit_file_threshold) + " files excluded). It is a RANK, not a threshold: a calm "
         "repository still has a hottest " + n + " files.";
}

// Also advances the counters of the note, so it must be called at most once per file; history_note
// does so by walking the ownership index once.
void copy_ownership(const history::FileOwnership& o, FileFacts& f, HistoryMined& note) {
  f.bus_factor = o.bus_factor;
  f.top_owner = o.top_owner;
  f.author_heat = o.author_heat;
  f.authors = o.authors;
  f.commit_months.assign(o.commit_months.begin(), o.commit_months.end());
  f.commits = o.commits;
  ++note.authored_files;
  if (o.bus_factor == 1) ++note.bus_factor_one_files;
}

// Writes the hot flag and the ownership facts into files as well as returning the note, so it has
// to run before aggregate reads them. When nothing was requested or mining failed, the files stay
// untouched.
HistoryNote history_note(const MapPass& pass, const CodeMapOptions& options, Files& files) {
  // The outer optional says whether history was asked for, the inner Expected whether mining
  // worked. The two cases stay separate because churn_note and ownership_note word them
  // differently.
  if (!pass) return HistoryNotRequested{};
  const history::HistoryOptions eff = options.history.effective();
  const auto& mined = *pass;
  if (!mined) return HistoryFailed{mined.error().message};
  // A limit of 0 becomes 1 and a limit of 9000 becomes 500; the clamped value goes to the ranking
  // and to the rule text alike.
  const uint64_t limit = std::clamp<uint64_t>(options.hot_file_limit, 1, 500);
  const security::SecurityIndex no_model;  // joins no threat model
  const auto hot = history::hotspots(*mined, history::ModelJoin::empty(no_model), eff, history::RankBy::Heat,
                                     std::nullopt, limit, history::RootSource::Launcher);
  HistoryMined note{mined->window_days, mined->commits.size(), hot.files_changed, 0, 0, 0, hot_rule(limit, eff),
                    mined->shallow};
  // Hot files that the graph does not hold are passed over without a replacement, so hot_files can
  // be lower than the limit.
  for (const auto& row : hot.hotspots) {
    if (auto it = files.find(row.file); it != files.end()) {
      it->second.hot = true;
      ++note.hot_files;
    }
  }
  for (const auto& [path, o] : history::ownership_index(*mined, eff)) {
    if (auto it = files.find(path); it != files.end()) copy_ownership(o, it->second, note);
  }
  return note;
}

// Adds one exposure's verdict to its file. Both unknown verdicts share a counter, and without a
// default label a compiler can warn when the enum gains a value that is not handled here.
void tally_reach(const security::ExposureReach& row, FileFacts& f) {
  using security::Reach;
  switch (row.verdict) {
    case Reach::ReachedByTest: ++f.exposures_reached; break;
    case Reach::UnreachedByTests: ++f.unreached; break;
    case Reach::UnknownTestNamesIt:
    case Reach::UnknownUnresolvedEdges: ++f.reach_unknown; break;
    case Reach::NotAnchoredToSymbol: ++f.reach_not_applicable; break;
  }
}

// The order of the checks decides the note: a graph with neither exposures nor test files is
// reported as having no exposures. Per-file reach counters change only on the last path, so after
// the three early returns they say nothing about the code.
TestReachNote test_reach(sqlite::Connection& conn, Files& files) {
  auto report = security::TestReachReport::load(conn, security::ReachOptions{{}, 6, false});
  if (!report) return ReachFailed{security::display(report.error())};
  if (report->total_exposures == 0) return ReachNoExposures{};
  if (!report->test_files_indexed) return ReachNoTestFiles{};
  for (const auto& row : report->exposures) {
    if (auto it = files.find(row.file); it != files.end()) tally_reach(row, it->second);
  }
  return ReachAssessed{report->max_depth, report->total_exposures, report->symbol_anchored};
}

// ---- Node figures --------------------------------------------------------------------

float density(uint64_t count, uint64_t files) {
  // Dividing by at least 1 gives 0 for a node without files instead of NaN. Three affected files
  // out of twelve give 0.25.
  return static_cast<float>(count) / static_cast<float>(std::max<uint64_t>(files, 1));
}

// Densities cannot be added up from children, so they are derived afresh for a node once its
// counts and its file total are final.
void finish_cell(SecurityCell& c, uint64_t files, bool findings_supplied) {
  c.exposure_density = density(c.files_with_open_exposure, files);
  c.confirmed_density = density(c.files_with_confirmed, files);
  c.audit_density = density(c.files_with_audit, files);
  // Skipped without findings, so that a missing scan does not look like a measured density of
  // zero.
  if (findings_supplied) c.finding_density = density(c.files_with_finding, files);
}

// Starts the author tallies that add_owners sums up the tree. The file share is 1 for a name
// whether it comes from the author list, the heat list or both, so a folder's sum counts files per
// author.
OwnerMap file_owner_map(const FileFacts& f) {
  OwnerMap owners;
  for (const auto& name : f.authors) owners[name] = {0.0, 0, 1};
  for (const auto& a : f.author_heat) {
    // try_emplace keeps the entry seeded above and only creates one for a name found in the heat
    // list alone. An author listed in both with heat 2.5 and 3 commits ends as weight 2.5, commits
    // 3, files 1.
    AuthorTally& t = owners.try_emplace(a.name, AuthorTally{0.0, 0, 1}).first->second;
    t.weight += a.heat;
    t.commits += a.commits;
  }
  return owners;
}

// Flags become 0 or 1 here so that add_signals can sum them into numbers of files for a folder.
Signals file_signals(const FileFacts& f) {
  Signals s;
  s.symbols = f.symbols;
  s.entry_points = f.entry_points;
  s.hotspots = f.hot ? 1 : 0;
  s.dead_symbols = f.dead_symbols;
  // A file without symbols is not dead: the first test keeps 0 == 0 from matching.
  s.dead_files = (f.symbols > 0 && f.symbols == f.dead_symbols) ? 1 : 0;
  s.on_flow = f.on_flow ? 1 : 0;
  s.parse_degraded = f.parse_degraded ? 1 : 0;
  s.in_degree = f.in_degree;
  s.out_degree = f.out_degree;
  s.hops_from_entry = f.hops_from_entry;
  s.authored_files = f.authors.empty() ? 0 : 1;
  s.bus_factor_one = f.bus_factor == 1u ? 1 : 0;
  s.authors = f.authors.size();
  s.top_owner = f.top_owner;
  s.bus_factor = f.bus_factor;
  s.nloc = f.nloc;
  s.commits = f.commits;
  s.commit_months = f.commit_months;
  return s;
}

// The files_with_ fields are 0 or 1 per file and feed the densities, while the plain counts keep
// their size. A file with three open exposures yields open_exposures 3 and
// files_with_open_exposure 1.
SecurityCell file_cell(const FileFacts& f) {
  SecurityCell c;
  c.exposures = f.exposures;
  c.open_exposures = f.open_exposures;
  c.confirmed = f.confirmed;
  c.audits = f.audits;
  c.controls = f.controls;
  c.findings = f.findings;
  c.files_with_open_exposure = f.open_exposures > 0 ? 1 : 0;
  c.files_with_confirmed = f.confirmed > 0 ? 1 : 0;
  c.files_with_audit = f.audits > 0 ? 1 : 0;
  c.files_with_finding = f.findings.any() ? 1 : 0;
  c.exposures_reached = f.exposures_reached;
  c.exposures_unreached = f.unreached;
  c.exposures_reach_unknown = f.reach_unknown;
  c.exposures_reach_not_applicable = f.reach_not_applicable;
  c.at_trust_boundary = f.at_trust_boundary;
  c.max_exposure_severity = f.max_exposure_severity;
  c.max_finding_severity = f.findings.highest();
  return c;
}

// An absent value means nothing is known, so it never competes: one present side wins outright,
// and two absent sides stay absent.
template <class T>
std::optional<T> max_opt(std::optional<T> a, const std::optional<T>& b) {
  if (!b) return a;
  return a ? std::max(*a, *b) : b;
}

// Same handling of absent values as max_opt. It matters for hops_from_entry, where an unreached
// child must not pull its folder towards 0.
template <class T>
std::optional<T> min_opt(std::optional<T> a, const std::optional<T>& b) {
  if (!b) return a;
  return a ? std::min(*a, *b) : b;
}

// Adds a child's signals to its parent. Fields with no meaningful sum are left out: top_owner and
// bus_factor belong to a single file, and aggregate sets authors from the merged owner map because
// adding would count a person once per child. Degrees are plain sums, so edges between two files
// of the same folder are included.
void add_signals(Signals& s, const Signals& c) {
  s.symbols += c.symbols;
  s.entry_points += c.entry_points;
  s.hotspots += c.hotspots;
  s.dead_symbols += c.dead_symbols;
  s.dead_files += c.dead_files;
  s.on_flow += c.on_flow;
  s.parse_degraded += c.parse_degraded;
  s.in_degree += c.in_degree;
  s.out_degree += c.out_degree;
  // A folder is as near to an entry as its nearest child: 4, unset and 2 give 2.
  s.hops_from_entry = min_opt(s.hops_from_entry, c.hops_from_entry);
  s.authored_files += c.authored_files;
  s.bus_factor_one += c.bus_factor_one;
  s.commits += c.commits;
  // Months are matched by position, so the shorter series is padded with zeros first. Growing only
  // when needed keeps a short child from cutting off months already summed.
  if (s.commit_months.size() < c.commit_months.size()) s.commit_months.resize(c.commit_months.size(), 0);
  for (size_t i = 0; i < c.commit_months.size(); ++i) s.commit_months[i] += c.commit_months[i];
}

// Adds counts and keeps the highest severities. Densities and silence are not merged here, because
// aggregate settles them per node afterwards.
void add_cell(SecurityCell& s, const SecurityCell& c) {
  s.exposures += c.exposures;
  s.open_exposures += c.open_exposures;
  s.confirmed += c.confirmed;
  s.audits += c.audits;
  s.controls += c.controls;
  s.findings += c.findings;
  s.files_with_open_exposure += c.files_with_open_exposure;
  s.files_with_confirmed += c.files_with_confirmed;
  s.files_with_audit += c.files_with_audit;
  s.files_with_finding += c.files_with_finding;
  s.exposures_reached += c.exposures_reached;
  s.exposures_unreached += c.exposures_unreached;
  s.exposures_reach_unknown += c.exposures_reach_unknown;
  s.exposures_reach_not_applicable += c.exposures_reach_not_applicable;
  s.at_trust_boundary = s.at_trust_boundary || c.at_trust_boundary;
  s.max_exposure_severity = max_opt(s.max_exposure_severity, c.max_exposure_severity);
  s.max_finding_severity = max_opt(s.max_finding_severity, c.max_finding_severity);
}

// Merges by name, so one author with two files in a folder becomes a single entry with files 2.
void add_owners(OwnerMap& into, const OwnerMap& from) {
  for (const auto& [name, t] : from) {
    AuthorTally& s = into[name];
    s.weight += t.weight;
    s.commits += t.commits;
    s.files += t.files;
  }
}

// Signals, owners and security cells of every node, children first.
void aggregate(TreeBuilder& tree, const Files& files, uint64_t annotations, bool findings_supplied) {
  // Chosen once for the whole tree: either the graph holds no annotations at all, or it holds some
  // but none below the silent node. Readers can then tell a missing model from a quiet folder.
  const security::Silence why =
      annotations == 0 ? security::Silence::GraphCarriesNoModel : security::Silence::NothingDeclaredHere;
  auto& nodes = tree.nodes();
  std::vector<OwnerMap> owners(nodes.size());
  // Starts as true so that the folder case can combine children with "and"; a folder without
  // children therefore stays silent.
  std::vector<bool> silent(nodes.size(), true);
  // Post-order guarantees that a folder finds its children's signals, cells and owners finished.
  for (size_t i : tree.post_order()) {
    Pending& n = nodes[i];
    if (n.file) {
      // at() throws for an unknown path, so files must be the same map the tree was built from.
      const FileFacts& f = files.at(*n.file);
      n.signals = file_signals(f);
      n.security = file_cell(f);
      owners[i] = file_owner_map(f);
      silent[i] = !f.annotated;
    } else {
      // A folder's count is rebuilt from zero out of its children, while a file node keeps the
      // count the builder gave it.
      n.files = 0;
      for (size_t c : n.children) {
        n.files += nodes[c].files;
        add_signals(n.signals, nodes[c].signals);
        add_cell(n.security, nodes[c].security);
        add_owners(owners[i], owners[c]);
        silent[i] = silent[i] && silent[c];
        // The child's owners were ranked in its own turn and are needed by no one else, so the map
        // is released to keep memory from growing with tree depth.
        owners[c] = {};
      }
      // Distinct names in the merged map: two files that share one author give 1, not 2.
      n.signals.authors = owners[i].size();
    }
    n.signals.owners = rank_owners(owners[i]);
    finish_cell(n.security, n.files, findings_supplied);
    if (silent[i]) n.security.silence = why;
  }
}

// The largest figures of any file, used as divisors so that scores are relative to this
// repository.
struct Maxima {
  uint64_t in = 0, out = 0, symbols = 0;
};

// Scales to the range 0 to 1. A maximum of 0 means that no file has the quantity, and returning 0
// avoids dividing by it.
float norm(uint64_t v, uint64_t max) {
  if (max == 0) return 0.0f;
  return std::min(static_cast<float>(v) / static_cast<float>(max), 1.0f);
}

// The four weights 0.3, 0.45, 0.15 and 0.1 add up to 1, and centrality and execution each reach 1
// at most, so the score lies between 0 and 1. An entry file on a flow has execution 0.35 + 0.5 +
// 0.15 = 1.
float file_raw(const FileFacts& f, const Maxima& m, std::optional<Layer> layer) {
  const float centrality = 0.6f * norm(f.in_degree, m.in) + 0.4f * norm(f.out_degree, m.out);
  float execution = 0.0f;
  if (f.hops_from_entry) {
    // The 0.5 bonus sets entry files clearly apart: 0 hops give 0.85, 1 hop gives 0.175 and 6 hops
    // give 0.05. An unreached file gets nothing from this term.
    execution = 0.35f / (1.0f + static_cast<float>(*f.hops_from_entry)) + (*f.hops_from_entry == 0 ? 0.5f : 0.0f);
  }
  if (f.on_flow) execution += 0.15f;
  float raw = 0.3f * centrality + 0.45f * execution + 0.15f * (f.hot ? 1.0f : 0.0f) + 0.1f * norm(f.symbols, m.symbols);
  // The two reductions multiply, so a test file whose symbols are all dead keeps 0.4 * 0.3 = 0.12
  // of its score.
  if (layer == Layer::Test) raw *= 0.4f;
  if (f.symbols > 0 && f.symbols == f.dead_symbols) raw *= 0.3f;
  return raw;
}

// Needs two passes, because a file can be scored only once the maxima over all files are known.
// Folder scores then come from their children in post-order.
void score(TreeBuilder& tree, const Files& files) {
  Maxima m;
  for (const auto& [path, f] : files) {
    m.in = std::max(m.in, f.in_degree);
    m.out = std::max(m.out, f.out_degree);
    m.symbols = std::max(m.symbols, f.symbols);
  }
  auto& nodes = tree.nodes();
  for (size_t i : tree.post_order()) {
    Pending& n = nodes[i];
    if (n.file) {
      n.raw_score = file_raw(files.at(*n.file), m, n.layer);
      continue;
    }
    // Without this case the mean below would divide by zero.
    if (n.children.empty()) {
      n.raw_score = 0.0f;
      continue;
    }
    std::optional<float> top;
    float sum = 0.0f;
    for (size_t c : n.children) {
      const float r = nodes[c].raw_score;
      sum += r;
      if (!std::isnan(r) && (!top || r > *top)) top = r;
    }
    // Mixing the best child with the mean keeps one important file visible among many quiet ones.
    // Children scoring 0.9, 0.2 and 0.1 give 0.6 * 0.9 + 0.4 * 0.4 = 0.7, where the mean alone
    // would be 0.4.
    n.raw_score = 0.6f * top.value_or(0.0f) + 0.4f * (sum / static_cast<float>(n.children.size()));
  }
}

// ---- Completeness -------------------------------------------------------------------

std::optional<std::string> churn_note(const HistoryNote& h) {
  if (std::holds_alternative<HistoryNotRequested>(h)) {
    return "git history was not mined for this build, so the Churn lens has no input";
  }
  if (const auto* f = std::get_if<HistoryFailed>(&h)) {
    return "git history could not be mined (" + f->reason + "), so every churn signal is absent rather than zero";
  }
  // Reached only when mining succeeded yet no file is hot, because lenses asks for this text only
  // if the churn lens lacks input.
  return "git history was mined and no file in the window is also in the graph — the Churn lens has nothing to mark";
}

std::optional<std::string> ownership_note(const HistoryNote& h) {
  if (std::holds_alternative<HistoryNotRequested>(h)) {
    return "ownership is mined from the same git pass as churn, and history was not requested for this build";
  }
  if (const auto* f = std::get_if<HistoryFailed>(&h)) {
    return "ownership is mined from the same git pass as churn, and that pass failed: " + f->reason;
  }
  // std::get is valid because the other two outcomes have returned above; a further alternative in
  // HistoryNote would make it throw.
  return "history was mined, but no indexed file has a counted commit in the last " +
         std::to_string(std::get<HistoryMined>(h).window_days) +
         " days — so this repository has no ownership to show in that window, which is not the same as nobody "
         "owning anything. Bots and bulk commits are excluded from the count.";
}

// Lists the lenses in a fixed order. An empty reason means the lens can be shown, and a text says
// why it cannot. Expects the per-file flags and the history note to be final.
std::vector<LensAvailability> lenses(const Files& files, uint64_t annotations, bool findings_supplied,
                                     const HistoryNote& history) {
  uint64_t flows = 0, hot = 0, authored = 0, exposures = 0;
  for (const auto& [path, f] : files) {
    flows += f.on_flow ? 1 : 0;
    hot += f.hot ? 1 : 0;
    authored += f.authors.empty() ? 0 : 1;
    exposures += f.exposures;
  }
  std::vector<LensAvailability> out;
  out.push_back({"exposure", annotations > 0 ? std::nullopt
                                             : std::optional<std::string>(
                                                   "this graph carries no Wardline annotations at all, so the "
                                                   "Exposure lens has no input — every card would be blank for that "
                                                   "reason and not because the code is clean")});
  // Depends on whether findings were supplied, not on their number: a scan that found nothing
  // still leaves the lens available.
  out.push_back({"findings", findings_supplied
                                 ? std::nullopt
                                 : std::optional<std::string>(
                                       "no security findings were supplied to this build, so the Findings lens "
                                       "cannot be rendered — show 'not available', never an unmarked map")});
  out.push_back({"flow", flows > 0 ? std::nullopt
                                   : std::optional<std::string>(
                                         "this repository declares no Wardline @flows (" + std::to_string(exposures) +
                                         " exposure annotation(s) are present, none of them a flow), so the Flow "
                                         "lens has no input — show 'no flow data for this repository', never an "
                                         "unmarked map")});
  const bool mined = std::holds_alternative<HistoryMined>(history);
  // Successful mining is not enough: at least one hot file must also be in the graph.
  out.push_back({"churn", mined && hot > 0 ? std::nullopt : churn_note(history)});
  out.push_back({"ownership", authored > 0 ? std::nullopt : ownership_note(history)});
  return out;
}

// Classifies the inventory paths again instead of counting tree nodes, so files that the cuts
// removed from the map are still included.
uint64_t unlayered(const Files& files) {
  return static_cast<uint64_t>(std::count_if(files.begin(), files.end(), [](const auto& e) {
    return !classify(e.first, e.second.symbols > 0).has_value();
  }));
}

}  // namespace

// An empty result means that nobody asked, while failed mining comes back as a filled optional
// holding the error. history_note relies on that difference.
MapPass mine_for_map(const std::optional<std::filesystem::path>& checkout, const CodeMapOptions& options) {
  if (!checkout) return std::nullopt;
  return history::mine(*checkout, std::nullopt, options.history.effective());
}

Result<CodeMap> build(sqlite::Connection& conn, const std::optional<std::filesystem::path>& checkout,
                      const std::optional<FindingCounts>& findings, const CodeMapOptions& options) {
  return build_from(conn, mine_for_map(checkout, options), findings, options);
}

Result<CodeMap> build_from(sqlite::Connection& conn, const MapPass& pass,
                           const std::optional<FindingCounts>& findings, const CodeMapOptions& options) {
  // Missing findings are read as empty counts, so findings.has_value() is passed on separately to
  // keep "none supplied" apart from "none found".
  auto inv = inventory(conn, findings.value_or(FindingCounts{}));
  if (!inv) return unexpected(std::move(inv).error());
  auto owners = symbol_owners(conn, inv->path_to_file_id);
  if (!owners) return unexpected(std::move(owners).error());
  auto edges = read_file_edges(conn, *owners, options.confidence_floor);
  if (!edges) return unexpected(std::move(edges).error());
  // A reference into the inventory: the following steps all write their facts into this one map.
  Files& files = inv->files;
  const Adjacencies adj = adjacency(edges->edges, files);
  CodeMap map;
  Completeness& c = map.completeness;
  c.entry_seeding = entry_walk(adj, files);
  // This and the test reach must come before aggregate, which copies hot flags, owners and reach
  // counters into the nodes.
  c.history = history_note(pass, options, files);
  c.test_reach = test_reach(conn, files);

  TreeBuilder tree;
  tree.add_files(files, inv->path_to_file_id);
  aggregate(tree, files, inv->annotations_indexed, findings.has_value());
  score(tree, files);
  // Cutting comes after aggregate and score, so folder figures are computed over the whole tree,
  // including files that are about to be removed.
  tree.rank_and_truncate(options.max_children_per_parent);
  tree.apply_node_budget(options.max_nodes);
  tree.record_truncations();
  // finish fills both chain and number_of, which the relation lifting below needs to map files to
  // node numbers.
  NodeChain chain;
  std::map<size_t, size_t> number_of;
  map.nodes = tree.finish(chain, number_of);
  auto lifted = lift_relations(chain, tree.visible_nodes(number_of), adj.outbound, options.max_relations);
  map.relations = std::move(lifted.relations);
  // Sorting is harmless to the relations, which refer to nodes by id and not by position, and
  // whose numbers refer to chain.
  std::stable_sort(map.nodes.begin(), map.nodes.end(), [](const MapNode& l, const MapNode& r) { return l.id < r.id; });

  c.files_indexed = files.size();
  c.files_unlayered = unlayered(files);
  c.parse = ParseNote{inv->parse};
  c.annotations_indexed = inv->annotations_indexed;
  c.model_note = inv->model_note;
  if (findings) c.findings = FindingSource{true, findings->total, findings->scan_label};
  c.finding_paths_unmatched = inv->finding_paths_unmatched;
  // Moving the note must come before the two relation counters are set, since it would overwrite
  // them.
  c.edges = std::move(edges->note);
  c.edges.relations_emitted = map.relations.size();
  c.edges.relations_dropped = lifted.dropped;
  c.truncated_parents = tree.cuts().truncated_parents;
  c.children_ranked_below = tree.cuts().children_ranked_below;
  c.split_folder_copies = tree.cuts().split_folder_copies;
  c.bounds = Bounds{options.max_children_per_parent, options.max_nodes, options.max_relations,
                    tree.cuts().children_cut_by_cap, tree.cuts().files_removed_by_budget, lifted.dropped};
  c.currency = options.currency;
  // Comes last because the churn and ownership reasons are worded from c.history.
  c.lenses = lenses(files, inv->annotations_indexed, findings.has_value(), c.history);
  return map;
}

}  // namespace ostrel::codemap
