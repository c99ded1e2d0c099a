#include "indexer/call_ranking.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <functional>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/c_calls.h"
#include "indexer/bare_calls.h"
#include "indexer/call_reach.h"
#include "indexer/call_receivers.h"
#include "indexer/call_reexports.h"
#include "indexer/jvm_calls.h"
#include "indexer/module_calls.h"
#include "indexer/overload_fit.h"
#include "indexer/php_calls.h"

namespace ostrel::indexer {

namespace {

std::atomic<uint64_t> weighed_candidates = 0;

template <class Range, class T>
bool contains(const Range& range, const T& value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

// What the C and C++ include rules read of all of a call's candidates
// (c_include_facts). A name's many candidates (rank_many, rank_in_order)
// are read once for the calls of one file, family and form, not again for
// each call (13,000 nested classes of a file, each with a method of one
// name calling it).
CIncludeFacts include_facts(const Indexes& idx, DecisionCaches& caches, const Item& item,
                            std::span<const SymbolEntry> entries) {
  if (!item.lang().c_family) return {};
  const bool whole_name = caches.served == &idx && entries.data() == idx.names.find(item.name).data();
  if (!whole_name) return c_include_facts(idx, caches, item, entries);
  DecisionCaches::IncludeFactsKey key{entries.data(), std::string(item.caller_file), item.family.value_or(""),
                                      item.family.has_value(), !item.qualified_path};
  const auto known = caches.include_facts.find(key);
  if (known != caches.include_facts.end()) return {known->second.first, known->second.second};
  const CIncludeFacts facts = c_include_facts(idx, caches, item, entries);
  caches.include_facts.emplace(std::move(key), std::pair{facts.definitions, facts.defining_header});
  return facts;
}

// The scores of one call's candidates, step by step. What the call's
// receiver and file tell is looked up once; what only some candidates
// need, when first needed.
class Scorer {
 public:
  Scorer(const Indexes& idx, DecisionCaches& caches, const Item& item, std::span<const SymbolEntry> entries)
      : idx_(idx), caches_(caches), item_(item), imports_(idx.imports_of(item.caller_file)) {
    if (item.qualified_path) {
      // The receiver: the path's head before the first "." (before the
      // first "::" too in Rust, whose Type::f also checks the type).
      const std::string_view head = before_first(*item.qualified_path, ".");
      const bool rust = item.lang().rust_paths;
      receiver_ = rust ? before_first(head, "::") : head;
      if (rust) qualified_receiver_ = qualified_receiver_of(idx, item, head);
    }
    // A C or C++ include brings no name a call is made through (its
    // header's stem only names the import).
    if (receiver_ && imports_ && !item.lang().c_family) {
      for (const ImportedFile& file : *imports_) {
        // An import in another function's body binds nothing here; one in
        // the calling function's body does (extraction marks the call).
        const bool bound_here = item.marks.written_alias == *receiver_ && idx.brings(file, *receiver_);
        if (bound_here || idx.reexports(item.caller_file, file, *receiver_)) {
          receiver_files_.push_back(idx.path_of(file));
        }
      }
    }
    // An object a module makes reaches its class's file through it.
    if (!receiver_files_.empty()) {
      object_ = imported_object_class(idx, item, *receiver_);
      if (object_ && !contains(receiver_files_, object_->file)) receiver_files_.push_back(object_->file);
    }
    // A receiver that names an imported module of the project: the name is
    // looked for in what that module re-exports.
    if (!receiver_files_.empty()) modules_ = receiver_modules(idx, item);
    c_facts_ = include_facts(idx, caches, item, entries);
    php_ = php_class(idx, item);
  }

  // Why the call cannot reach the candidate: an overload its arguments do
  // not fit, or a rule of reach (out_of_reach); none when it can.
  std::optional<OutOfReach> unreached(const SymbolEntry& entry, OverloadFit fit) const {
    return fit == OverloadFit::Unfit ? std::optional(OutOfReach::NotNamed) : out_of_reach(idx_, item_, entry);
  }

  // The score of a candidate in reach, from its tier; none when it is left
  // out after all, counted in `skipped`: one offered for a builtin name
  // (`len` in Python) from a file the caller does not import it from, or a
  // class other than the one the namespace of a PHP class name holds.
  std::optional<float> score(const SymbolEntry& entry, SkippedCandidates& skipped) {
    // A member of the caller's file reached through another receiver ranks
    // as a candidate of another file would.
    const bool same_file = reached_in_own_file(idx_, item_, entry);
    const ImportedFile* imported = imports_ ? idx_.find_import(*imports_, entry.file_path) : nullptr;
    if (item_.builtin && entry.file_path != item_.caller_file && !(imported && idx_.brings(*imported, item_.name))) {
      ++skipped.shadowed;
      return std::nullopt;
    }
    const bool via_receiver = !receiver_files_.empty() && contains(receiver_files_, entry.file_path.view()) &&
                              receiver_names(item_, idx_, *receiver_, object_, entry);
    float score = same_file ? confidence::kSameFile : import_tier(entry, imported, via_receiver);
    if (!same_file) score = receiver_checked(score, entry, via_receiver);
    score = raised_by_includes(score, entry, imported);
    if (php_.named && !same_file) {
      // Only the class the name's namespace holds is the one named.
      if (!php_.file || *php_.file != entry.file_path) {
        ++skipped.unreached[static_cast<size_t>(OutOfReach::NotNamed)];
        return std::nullopt;
      }
      score = std::max(score, confidence::kImportByName);
    }
    return score;
  }

  // The files other than the caller's whose candidates may score above
  // the bare-name tier: the files it imports, the module its receiver
  // names and the files that module passes the name on from, the files
  // that re-export the name to the caller (where a candidate is
  // `reexportable`), the file its scope finds the name in, and the PHP
  // class's file. Any other candidate in reach but the caller's file's
  // scores the bare-name tier.
  std::vector<std::string_view> scoring_files(bool reexportable) {
    std::vector<std::string_view> files;
    if (imports_) {
      for (const ImportedFile& file : *imports_) files.push_back(idx_.path_of(file));
    }
    if (!modules_.empty()) {
      if (!module_set_) module_set_ = &module_reexports(idx_, caches_, item_, modules_);
      files.insert(files.end(), modules_.begin(), modules_.end());
      files.insert(files.end(), module_set_->begin(), module_set_->end());
    }
    if (reexportable) {
      if (!reexport_set_) reexport_set_ = &reexports(idx_, caches_, item_.caller_file, item_.name);
      files.insert(files.end(), reexport_set_->begin(), reexport_set_->end());
    }
    if (!same_scope_) same_scope_ = idx_.scopes.lookup_member(std::string(item_.caller_file), item_.name);
    if (*same_scope_) files.push_back(**same_scope_);
    if (php_.named && php_.file) files.push_back(*php_.file);
    return files;
  }

 private:
  // The tier by the caller's imports. Through a receiver the caller
  // imports: the receiver's own file (`pkg.helper()` after `import pkg`),
  // a file the module the receiver names passes the name on from, a file
  // the caller imports otherwise. Without one: a file the caller imports
  // the name from (for a Rust path, a file the path's type fits), else a
  // file it imports. A module call is one answer however else the file
  // imports the candidate's file (`from pkg.helpers import helper as _h`
  // beside `import pkg`).
  float import_tier(const SymbolEntry& entry, const ImportedFile* imported, bool via_receiver) {
    if (!receiver_files_.empty()) {
      const bool module_passes = reexportable(entry) && module_reaches(entry.file_path);
      return via_receiver    ? confidence::kImportByName
             : module_passes ? confidence::kReexportChain
             : imported      ? confidence::kImportedFile
                             : unimported_score(entry);
    }
    // A name only other functions' imports bind is not bound here.
    if (!imported || only_in_other_bodies(*imported)) return unimported_score(entry);
    if (imported_for_another_class(entry, *imported)) return unimported_score(entry);
    const bool named = qualified_receiver_
                           ? receiver_matches(qualified_receiver_, item_.name, idx_.qualified, idx_.owners,
                                              idx_.names, entry.id, entry.file_path, false)
                           : imported->names == ImportedFile::kNoNames || brought_here(*imported);
    return named ? confidence::kImportByName : confidence::kImportedFile;
  }

  // Whether a bare Kotlin call's candidate is a member of a class its
  // file's import of the candidate's file does not name: a Kotlin import
  // brings names, not files, and a bare call reaches a member only
  // through an implicit receiver, whose class the file imports by name
  // (`CompletableDeferred<T>().apply { cancel() }` beside imports of
  // `Job` and of `suspendCancellableCoroutine` calls Job's cancel, not
  // CancellableContinuation's).
  bool imported_for_another_class(const SymbolEntry& entry, const ImportedFile& imported) const {
    if (item_.language != Language::Kotlin || item_.qualified_path || !entry.member) return false;
    if (imported.names == ImportedFile::kNoNames || idx_.brings(imported, item_.name)) return false;
    const std::string_view owner = owner_of(entry.id, idx_.owners).value_or("");
    const auto parts = split_on(owner, ".");
    return std::none_of(parts.begin(), parts.end(), [&](std::string_view part) { return idx_.brings(imported, part); });
  }

  // Whether the import brings the called name where the call is: at the
  // module's level, or, for a bare call of a name an import in the calling
  // function's body binds (the extractor marks it, and reach checked that
  // this import brings it), there. A name another function imports in its
  // body is none of this function's (`self.type.f()` beside a method's own
  // `from .m import f`).
  bool brought_here(const ImportedFile& imported) const {
    if (idx_.reexports(item_.caller_file, imported, item_.name)) return true;
    return !item_.qualified_path && !item_.marks.written_alias.empty();
  }

  // Whether a bare call's name is one the import brings only inside other
  // functions' bodies: extraction marks a call whose own function's import
  // binds it, and a module-level import of the name brings it everywhere.
  bool only_in_other_bodies(const ImportedFile& imported) const {
    if (item_.qualified_path || !item_.marks.written_alias.empty()) return false;
    return idx_.brings(imported, item_.name) && !idx_.reexports(item_.caller_file, imported, item_.name);
  }

  // The tier of a candidate the caller's file does not import: a file that
  // re-exports the name to it or from the module its receiver names, the
  // file the caller's scope finds the name in, else a bare name. A file
  // passes on only what another defines at its top level.
  float unimported_score(const SymbolEntry& entry) {
    const std::string_view file = entry.file_path;
    if (reexportable(entry)) {
      if (module_reaches(file)) return confidence::kReexportChain;
      if (!reexport_set_) reexport_set_ = &reexports(idx_, caches_, item_.caller_file, item_.name);
      if (reexport_set_->contains(file)) return confidence::kReexportChain;
    }
    if (!same_scope_) same_scope_ = idx_.scopes.lookup_member(std::string(item_.caller_file), item_.name);
    if (*same_scope_ && **same_scope_ == file) return confidence::kSameScope;
    return confidence::kBareName;
  }

  // Whether the module the receiver names is the file or re-exports the
  // name from it.
  bool module_reaches(std::string_view file) {
    if (modules_.empty()) return false;
    if (!module_set_) module_set_ = &module_reexports(idx_, caches_, item_, modules_);
    return contains(modules_, file) || module_set_->contains(file);
  }

  // A score above the imported-file tier held only where the receiver
  // check passes (`Parser::parse` reaches a parse of Parser, not of
  // Lexer); the imported-file tier otherwise.
  float receiver_checked(float score, const SymbolEntry& entry, bool via_receiver) const {
    if (score <= confidence::kImportedFile) return score;
    return receiver_matches(qualified_receiver_, item_.name, idx_.qualified, idx_.owners, idx_.names, entry.id,
                            entry.file_path, via_receiver)
               ? score
               : confidence::kImportedFile;
  }

  // A C function reached only through the caller's includes ranks at the
  // scope tier; a file the caller imports itself (a header, or the source
  // paired with one) keeps its import's tier.
  float raised_by_includes(float score, const SymbolEntry& entry, const ImportedFile* imported) {
    if (imported || score >= confidence::kSameScope) return score;
    return reached_through_includes(idx_, caches_, item_, entry, c_facts_) ? confidence::kSameScope : score;
  }

  const Indexes& idx_;
  DecisionCaches& caches_;
  const Item& item_;
  const FileImports* imports_;
  std::optional<std::string_view> receiver_;
  std::optional<QualifiedReceiver> qualified_receiver_;
  // The files that import the receiver by name.
  std::vector<std::string_view> receiver_files_;
  // The class of the module object the receiver names (imported_object_class),
  // found with the receiver's files.
  std::optional<ObjectClass> object_;
  std::vector<std::string_view> modules_;
  CIncludeFacts c_facts_;
  PhpClass php_;
  const std::set<std::string, std::less<>>* reexport_set_ = nullptr;
  const std::set<std::string, std::less<>>* module_set_ = nullptr;
  std::optional<std::optional<std::string>> same_scope_;
};

// A name with more candidates than this has a call score first only the
// candidates of the files its form may reach above the bare-name tier.
constexpr size_t kScoredInFull = 64;

// The ranking of one call's candidates, a candidate at a time.
class Ranker {
 public:
  Ranker(const Indexes& idx, DecisionCaches& caches, const Item& item, std::span<const SymbolEntry> entries,
         OverloadGroups& overloads)
      : idx_(idx), caches_(caches), item_(item), entries_(entries), overloads_(overloads),
        scorer_(idx, caches, item, entries),
        caller_owner_(item.qualified_path ? std::string_view() : owner_of(item.caller_id, idx.owners).value_or("")),
        free_caller_(c_free_caller(idx, item)) {}
  Ranker(const Ranker&) = delete;
  Ranker& operator=(const Ranker&) = delete;
  ~Ranker() { weighed_candidates.fetch_add(weighed_, std::memory_order_relaxed); }

  Scorer& scorer() { return scorer_; }

  // Ranks again from no candidate.
  void restart() {
    ranking_ = {};
    member_ = {};
    best_local_ = false;
    best_own_ = false;
  }

  // Ranks the candidate `entries[at]` after those ranked before it.
  void rank(size_t at) {
    ++weighed_;
    const SymbolEntry& entry = entries_[at];
    if (other_family(item_, entry)) {
      ++ranking_.skipped.mismatch;
      return;
    }
    const OverloadFit fit = with_library_rival(idx_, item_, entry, fit_of(idx_, item_, entries_, at, overloads_));
    if (const auto why = scorer_.unreached(entry, fit)) {
      ++ranking_.skipped.unreached[static_cast<size_t>(*why)];
      return;
    }
    const std::optional<float> score = scorer_.score(entry, ranking_.skipped);
    if (!score) return;
    // A class's member a free function names bare is not what it calls:
    // kept aside, to be named by the decline when nothing else is reached.
    if (free_caller_ && idx_.c_member_classes.contains(entry.id)) {
      if (!member_.best || *score > member_.score) member_ = {&entry, *score, true, {}};
      return;
    }
    const bool local = shadows(idx_, item_, entry);
    const bool own = is_own_member(entry);
    if (!ranking_.best || *score > ranking_.score || (*score == ranking_.score && takes_tie(local, own))) {
      ranking_.best = &entry;
      ranking_.score = *score;
      best_local_ = local;
      best_own_ = own;
      ranking_.unsure = fit == OverloadFit::Unsure;
    }
  }

  // Whether no later candidate can take the best's place when none scores
  // above the best's tier: a candidate of the same score takes it only as
  // a local function around a bare call over one that is not, or as a
  // member of the bare call's own class over another class's.
  bool settled() const {
    if (!ranking_.best) return false;
    if (best_local_ || item_.qualified_path) return true;
    return !item_.lang().nested_functions_are_local && (best_own_ || caller_owner_.empty());
  }

  // The best of the candidates the call reaches so far.
  const Ranking& ranking() const { return ranking_; }
  // The outcome: the best reached, else the best member a free function
  // names without an object, which is never drawn (unsure).
  Ranking result() const {
    if (ranking_.best || !member_.best) return ranking_;
    Ranking named = member_;
    named.skipped = ranking_.skipped;
    return named;
  }
  // Whether the best is a member of the caller's own class (other than the caller).
  bool best_own() const { return best_own_; }
  // The class of a bare call's caller; empty for a qualified call or a
  // caller outside any class.
  std::string_view caller_owner() const { return caller_owner_; }

 private:
  // Whether `entry` is a member of the class whose method makes the bare
  // call, other than that method: `m(1)` in B's method means B's `m` over
  // A's of the same file. The caller itself is not preferred: its own name
  // called with other arguments is as often an overload its class inherits.
  bool is_own_member(const SymbolEntry& entry) const {
    return !caller_owner_.empty() && entry.member && entry.id != item_.caller_id &&
           owner_of(entry.id, idx_.owners) == caller_owner_;
  }

  // Whether a candidate of the best's score takes its place: a local
  // function around the call over one that is not, and then a member of
  // the caller's own class over another's.
  bool takes_tie(bool local, bool own) const {
    if (local != best_local_) return local;
    return own && !best_own_;
  }

  const Indexes& idx_;
  DecisionCaches& caches_;
  const Item& item_;
  std::span<const SymbolEntry> entries_;
  OverloadGroups& overloads_;
  Scorer scorer_;
  // The class of a bare call's caller (empty for a qualified call or a
  // caller outside any class).
  std::string_view caller_owner_;
  // Whether the call is a bare C or C++ one made in a free function (c_free_caller).
  bool free_caller_ = false;
  Ranking ranking_;
  Ranking member_;  // the best class member out of a free caller's reach (free_caller_)
  bool best_local_ = false;  // the best is a function nested around the call
  bool best_own_ = false;    // the best is a member of the caller's own class
  uint64_t weighed_ = 0;     // the candidates ranked
};

// Notes the member `id` of the class `owner` among a name's candidates.
void note_member(ViewMap<DecisionCaches::NameFiles::Members>& members_of, std::string_view owner,
                 std::string_view id) {
  const auto [it, added] = members_of.try_emplace(owner, DecisionCaches::NameFiles::Members{id});
  if (!added) it->second.more = true;
}

// Whether a candidate of the name other than the caller `caller_id` is a
// member of the caller's class `owner`: one that a bare call prefers over
// another class's member of the same tier (an id listed twice counts as
// another).
bool own_member_rivals(const DecisionCaches::NameFiles& by_file, std::string_view owner, std::string_view caller_id) {
  const auto it = by_file.members_of.find(owner);
  return it != by_file.members_of.end() && (it->second.more || it->second.first != caller_id);
}

// Where each file's candidates of the name lie among `entries`, the
// name's candidates in the index, kept in `caches`.
const DecisionCaches::NameFiles& name_files(const Indexes& idx, DecisionCaches& caches,
                                            std::span<const SymbolEntry> entries) {
  auto [it, added] = caches.name_files.try_emplace(entries.data());
  DecisionCaches::NameFiles& files = it->second;
  if (!added) return files;
  for (size_t at = 0; at < entries.size(); ++at) {
    const SymbolEntry& entry = entries[at];
    files.at[entry.file_path.view()].push_back(static_cast<uint32_t>(at));
    if (!entry.enclosed) {
      files.open_at[entry.file_path.view()].push_back(static_cast<uint32_t>(at));
    } else if (const auto holder = idx.enclosing_functions.find(entry.id.view());
               holder != idx.enclosing_functions.end()) {
      files.held_by[holder->second].push_back(static_cast<uint32_t>(at));
    }
    files.reexportable = files.reexportable || reexportable(entry);
    files.nested = files.nested || entry.enclosed;
    const std::optional<std::string_view> owner = owner_of(entry.id, idx.owners);
    if (entry.member && owner) note_member(files.members_of, *owner, entry.id);
    const std::string_view type = last_type_segment(owner.value_or(""));
    // A member without the type of an owner is reached in its file only as any member is.
    if (entry.member && type.empty()) continue;
    const std::string key = std::string(entry.file_path) + "\n" + std::string(entry.member ? type : "");
    files.by_owner[key].push_back(static_cast<uint32_t>(at));
    if (!entry.enclosed) files.open_by_owner[key].push_back(static_cast<uint32_t>(at));
  }
  return files;
}

// The caches that hold entries of `idx`'s name index, dropped when the
// caches served other indexes.
void serve(const Indexes& idx, DecisionCaches& caches) {
  if (caches.served == &idx) return;
  caches.served = &idx;
  caches.name_files.clear();
  caches.name_overloads = {};
  caches.unreached.clear();
  caches.include_facts.clear();
}

// Ascending lists of positions among a name's candidates, walked as one
// ascending list, each position once: a call that stops at its first
// candidate of the top tier reads no further.
class MergedPositions {
 public:
  void add(std::span<const uint32_t> ascending) {
    if (ascending.empty()) return;
    lists_.push_back(ascending);
    heads_.push({ascending.front(), lists_.size() - 1, 0});
  }

  // The next position; none after the last.
  std::optional<uint32_t> next() {
    while (!heads_.empty()) {
      const Head head = heads_.top();
      heads_.pop();
      if (head.at + 1 < lists_[head.list].size()) {
        heads_.push({lists_[head.list][head.at + 1], head.list, head.at + 1});
      }
      if (last_ && *last_ == head.position) continue;
      last_ = head.position;
      return head.position;
    }
    return std::nullopt;
  }

 private:
  struct Head {
    uint32_t position;
    size_t list;
    size_t at;
    bool operator>(const Head& other) const { return position > other.position; }
  };
  std::vector<std::span<const uint32_t>> lists_;
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads_;
  std::optional<uint32_t> last_;
};

// The candidates of the name that functions around a bare call hold, which
// it may reach as locals (reaches_nested looks as far up): ascending
// positions among the name's candidates. Empty for any other call, or
// where no candidate is nested in a function.
std::vector<uint32_t> held_around(const Indexes& idx, const Item& item, const DecisionCaches::NameFiles& by_file) {
  std::vector<uint32_t> held;
  if (item.qualified_path || !item.lang().nested_functions_are_local || by_file.held_by.empty()) return held;
  std::string_view at = item.caller_id;
  for (int depth = 0; depth < kHoldersSearched; ++depth) {
    if (const auto it = by_file.held_by.find(at); it != by_file.held_by.end()) {
      held.insert(held.end(), it->second.begin(), it->second.end());
    }
    const auto up = idx.enclosing_functions.find(at);
    if (up == idx.enclosing_functions.end()) break;
    at = up->second;
  }
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  return held;
}

// Of the members of the caller's own class `key` (at `own`, ascending),
// those a bare call that reaches a nested function only from inside it
// may reach: those no function holds, and those of `held` (held_around),
// ascending. The others are out of its reach whatever else it reads (a
// Java local class nested in a method of a local class of its name, 13,000
// deep, no longer weighs every level's method for each call).
std::vector<uint32_t> own_in_reach(const DecisionCaches::NameFiles& by_file, const std::string& key,
                                   std::span<const uint32_t> own, const std::vector<uint32_t>& held) {
  std::vector<uint32_t> reachable;
  if (const auto open = by_file.open_by_owner.find(key); open != by_file.open_by_owner.end()) {
    reachable = open->second;
  }
  for (const uint32_t at : held) {
    if (std::binary_search(own.begin(), own.end(), at)) reachable.push_back(at);
  }
  std::sort(reachable.begin(), reachable.end());
  reachable.erase(std::unique(reachable.begin(), reachable.end()), reachable.end());
  return reachable;
}

// The positions among the name's candidates of those that may score
// above the bare-name tier (of `files`, and of the caller's file those
// that its form may reach there), ascending. Where a bare call reaches a
// function nested in another only from inside it (`held_apart`), the
// nested ones are only those of `held` (held_around), the others being out
// of its reach.
MergedPositions candidates_in(const Indexes& idx, const Item& item, const DecisionCaches::NameFiles& by_file,
                              const std::vector<std::string_view>& files, bool held_apart,
                              const std::vector<uint32_t>& held) {
  MergedPositions found;
  const auto add_file = [&](std::string_view file) {
    const auto& lists = held_apart ? by_file.open_at : by_file.at;
    if (const auto it = lists.find(file); it != lists.end()) found.add(it->second);
  };
  const bool own_file_scores = std::find(files.begin(), files.end(), item.caller_file) != files.end();
  if (!own_file_scores) {
    if (reaches_own_file_members(idx, item)) {
      add_file(item.caller_file);
    } else {
      const std::string_view receiver = call_receiver(*item.qualified_path);
      std::vector<std::string_view> types{"", receiver, item.marks.constructed_class, item.marks.written_type};
      std::sort(types.begin(), types.end());
      types.erase(std::unique(types.begin(), types.end()), types.end());
      for (const std::string_view type : types) {
        const auto it = by_file.by_owner.find(std::string(item.caller_file) + "\n" + std::string(type));
        if (it != by_file.by_owner.end()) found.add(it->second);
      }
    }
  }
  for (const std::string_view file : files) add_file(file);
  if (held_apart) found.add(held);
  return found;
}

// The ranking of a name's many candidates, scoring first only those of
// the files where one may score above the bare-name tier, in order up to
// one at the top tier: the best of them wins when one does. Otherwise every candidate scores that tier or
// is left out, and the first in reach wins (a local function around a
// bare call after one that is not): the candidates are ranked in order up
// to it. C and C++ calls are ranked in order (rank_in_order), which their
// include rules read all of.
Ranking rank_many(const Indexes& idx, DecisionCaches& caches, const Item& item, std::span<const SymbolEntry> entries) {
  serve(idx, caches);
  forget_counts(caches.name_overloads);
  Ranker ranker(idx, caches, item, entries, caches.name_overloads);
  const DecisionCaches::NameFiles& by_file = name_files(idx, caches, entries);
  // A bare call reaches a function nested in another only from inside it:
  // of the nested candidates, only those the functions around it hold may
  // be in its reach, and only they may take a tie as its locals.
  const bool held_apart = !item.qualified_path && item.lang().nested_functions_are_local;
  const std::vector<uint32_t> held = held_around(idx, item, by_file);
  bool own_ranked = false;
  // A bare call's own class first: its member of the name is the one meant.
  if (!ranker.caller_owner().empty()) {
    const std::string key = std::string(item.caller_file) + "\n" + std::string(last_type_segment(ranker.caller_owner()));
    if (const auto own = by_file.by_owner.find(key); own != by_file.by_owner.end()) {
      // A member of the own class at the top tier is the one meant, unless
      // a local function around the call may take its place: none later
      // can (classes nested in one another, all of one name, file their
      // members under one owner).
      const bool held_may_tie = held_apart ? !held.empty() : by_file.nested;
      std::vector<uint32_t> reachable;
      std::span<const uint32_t> own_positions = own->second;
      if (held_apart && by_file.nested) {
        reachable = own_in_reach(by_file, key, own->second, held);
        own_positions = reachable;
      }
      for (const uint32_t at : own_positions) {
        ranker.rank(at);
        if (ranker.ranking().score == confidence::kSameFile &&
            (ranker.settled() || (ranker.best_own() && !held_may_tie))) {
          return ranker.result();
        }
      }
      // A class whose members are all its own: every other candidate is out of the call's reach.
      if (!item.closed_class.empty() && ranker.ranking().best) return ranker.result();
      // Otherwise the candidates are ranked in their order, as if these had
      // not been; none of the class's members at the top tier is in reach
      // but the caller, or the best held a local's tie open.
      own_ranked = !last_type_segment(ranker.caller_owner()).empty();
      ranker.restart();
    }
  }
  // A candidate of the top tier takes a tie only as a function nested
  // around the call or a member of the caller's own class: without either
  // among the name's candidates in the call's reach, the first at that
  // tier is the one (3,000 classes of a file, each method calling its own
  // name, no longer rank every class's method for each call).
  const bool locals_tie = held_apart ? !held.empty() : by_file.nested;
  const bool ties_open = locals_tie || (!own_ranked && !ranker.caller_owner().empty() &&
                                        own_member_rivals(by_file, ranker.caller_owner(), item.caller_id));
  MergedPositions scoring = candidates_in(idx, item, by_file, ranker.scorer().scoring_files(by_file.reexportable),
                                          held_apart && by_file.nested, held);
  while (const std::optional<uint32_t> at = scoring.next()) {
    ranker.rank(*at);
    // No candidate scores above the caller's own file's tier.
    if (ranker.ranking().score == confidence::kSameFile && (ranker.settled() || !ties_open)) break;
  }
  if (ranker.ranking().best && ranker.ranking().score > confidence::kBareName) return ranker.result();
  ranker.restart();
  for (size_t at = 0; at < entries.size() && !ranker.settled(); ++at) ranker.rank(at);
  return ranker.result();
}

// The ranking of a C or C++ name's many candidates: all in order, as their
// include rules read every one, up to the first at the top tier that no
// later one can take the place of (a function nested around the call, or
// a member of the caller's own class, takes a tie): the rest cannot change
// the outcome (2,000 classes of a file with a method of one name no longer
// rank every class's method for each call).
Ranking rank_in_order(const Indexes& idx, DecisionCaches& caches, const Item& item,
                      std::span<const SymbolEntry> entries) {
  serve(idx, caches);
  forget_counts(caches.name_overloads);
  Ranker ranker(idx, caches, item, entries, caches.name_overloads);
  const DecisionCaches::NameFiles& by_file = name_files(idx, caches, entries);
  const bool held_apart = !item.qualified_path && item.lang().nested_functions_are_local;
  const bool locals_tie = held_apart ? !held_around(idx, item, by_file).empty() : by_file.nested;
  // Without a member of the caller's class among the candidates (but the
  // caller), none takes a tie as one (class templates nested 3,030 deep,
  // each method calling its name, no longer rank every level's).
  const bool own_may_tie = !ranker.caller_owner().empty() &&
                           own_member_rivals(by_file, ranker.caller_owner(), item.caller_id);
  for (size_t at = 0; at < entries.size(); ++at) {
    ranker.rank(at);
    if (ranker.ranking().score != confidence::kSameFile) continue;
    if (ranker.settled() || (!locals_tie && (ranker.best_own() || !own_may_tie))) break;
  }
  return ranker.result();
}

// The facts of a bare call that tell which of its name's candidates are
// left out and why when its name is bound where it is made: its file,
// language, marks, alias and class (out_of_reach, fit_of and other_family
// read no other).
std::string unreached_key(const Item& item) {
  const CallMarks& m = item.marks;
  std::string key;
  for (const std::string_view part :
       {item.caller_file, std::string_view(m.constructed_class), std::string_view(m.written_type),
        std::string_view(m.written_alias), std::string_view(m.argument_types), std::string_view(item.php_written),
        item.closed_class, item.family ? std::string_view(*item.family) : std::string_view()}) {
    key += std::to_string(part.size());
    key += ':';
    key += part;
  }
  key += std::to_string(static_cast<int>(item.language)) + "," + std::to_string(m.arguments.value_or(UINT32_MAX)) +
         "," + std::to_string(m.arguments.has_value()) + std::to_string(m.own_receiver) +
         std::to_string(m.unnamed_receiver) + std::to_string(static_cast<int>(m.bound_locally)) +
         std::to_string(item.family.has_value()) + std::to_string(item.builtin);
  return key;
}

// The ranking of a bare call whose name the caller binds to a value, or
// whose binding was not looked up as far out as it lies (bound_locally):
// every candidate is out of its reach or of another language family, and
// only their count by why is its answer. Calls alike in what tells that
// (unreached_key) share one count, weighed once (24,000 calls in functions
// nested past the lookup's bound no longer weigh every candidate each).
Ranking rank_unreached(const Indexes& idx, DecisionCaches& caches, const Item& item,
                       std::span<const SymbolEntry> entries) {
  serve(idx, caches);
  auto& counts = caches.unreached[entries.data()];
  const std::string key = unreached_key(item);
  auto known = counts.find(key);
  if (known == counts.end()) {
    forget_counts(caches.name_overloads);
    Ranker ranker(idx, caches, item, entries, caches.name_overloads);
    for (size_t at = 0; at < entries.size(); ++at) ranker.rank(at);
    assert(!ranker.ranking().best && "a call whose name is bound where it is made reaches no candidate");
    known = counts.emplace(key, ranker.ranking().skipped).first;
  }
  Ranking ranking;
  ranking.skipped = known->second;
  return ranking;
}

}  // namespace

Ranking rank_candidates(const Indexes& idx, DecisionCaches& caches, const Item& item,
                        std::span<const SymbolEntry> entries) {
  if (entries.size() > kScoredInFull && entries.data() == idx.names.find(item.name).data()) {
    if (!item.ref && !item.qualified_path && item.marks.bound_locally != kUnbound) {
      return rank_unreached(idx, caches, item, entries);
    }
    return item.lang().c_family ? rank_in_order(idx, caches, item, entries) : rank_many(idx, caches, item, entries);
  }
  return detail::rank_every_candidate(idx, caches, item, entries);
}

namespace detail {
uint64_t candidates_weighed() { return weighed_candidates.load(std::memory_order_relaxed); }

Ranking rank_every_candidate(const Indexes& idx, DecisionCaches& caches, const Item& item,
                             std::span<const SymbolEntry> entries) {
  OverloadGroups overloads;
  Ranker ranker(idx, caches, item, entries, overloads);
  for (size_t at = 0; at < entries.size(); ++at) ranker.rank(at);
  return ranker.result();
}
}  // namespace detail

bool accepted(const Item& item, const Ranking& ranking, size_t candidates) {
  if (ranking.unsure) return false;
  if (item.qualified_path) return ranking.score >= confidence::kReexportChain;
  return candidates == 1 || ranking.score > confidence::kBareName;
}

}  // namespace ostrel::indexer
