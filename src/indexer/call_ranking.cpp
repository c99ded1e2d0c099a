#include "indexer/call_ranking.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/c_calls.h"
#include "indexer/bare_calls.h"
#include "indexer/call_reach.h"
#include "indexer/call_receivers.h"
#include "indexer/call_reexports.h"
#include "indexer/module_calls.h"
#include "indexer/overload_fit.h"
#include "indexer/php_calls.h"

namespace ostrel::indexer {

namespace {

template <class Range, class T>
bool contains(const Range& range, const T& value) {
  return std::find(range.begin(), range.end(), value) != range.end();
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
    if (receiver_ && imports_) {
      for (const ImportedFile& file : *imports_) {
        // An import in another function's body binds nothing here.
        if (idx.reexports(item.caller_file, file, *receiver_)) receiver_files_.push_back(idx.path_of(file));
      }
    }
    // A receiver that names an imported module of the project: the name is
    // looked for in what that module re-exports.
    if (!receiver_files_.empty()) modules_ = receiver_modules(idx, item);
    c_facts_ = c_include_facts(idx, caches, item, entries);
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
                              receiver_names(item_, idx_, *receiver_, entry);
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
      const bool module_passes = reexportable(idx_, entry) && module_reaches(entry.file_path);
      return via_receiver    ? confidence::kImportByName
             : module_passes ? confidence::kReexportChain
             : imported      ? confidence::kImportedFile
                             : unimported_score(entry);
    }
    if (!imported) return unimported_score(entry);
    const bool named = qualified_receiver_
                           ? receiver_matches(qualified_receiver_, item_.name, idx_.qualified, idx_.owners,
                                              idx_.names, entry.id, entry.file_path, false)
                           : imported->names == ImportedFile::kNoNames || brought_here(*imported);
    return named ? confidence::kImportByName : confidence::kImportedFile;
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

  // The tier of a candidate the caller's file does not import: a file that
  // re-exports the name to it or from the module its receiver names, the
  // file the caller's scope finds the name in, else a bare name. A file
  // passes on only what another defines at its top level.
  float unimported_score(const SymbolEntry& entry) {
    const std::string_view file = entry.file_path;
    if (reexportable(idx_, entry)) {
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
  std::vector<std::string_view> modules_;
  CIncludeFacts c_facts_;
  PhpClass php_;
  const std::set<std::string, std::less<>>* reexport_set_ = nullptr;
  const std::set<std::string, std::less<>>* module_set_ = nullptr;
  std::optional<std::optional<std::string>> same_scope_;
};

}  // namespace

Ranking rank_candidates(const Indexes& idx, DecisionCaches& caches, const Item& item,
                        std::span<const SymbolEntry> entries) {
  Scorer scorer(idx, caches, item, entries);
  Ranking ranking;
  bool best_local = false;  // the best is a function nested around the call
  OverloadGroups overloads;
  for (const auto& entry : entries) {
    if (other_family(caches, item, entry)) {
      ++ranking.skipped.mismatch;
      continue;
    }
    const OverloadFit fit = fit_of(idx, item, entries, static_cast<size_t>(&entry - entries.data()), overloads);
    if (const auto why = scorer.unreached(entry, fit)) {
      ++ranking.skipped.unreached[static_cast<size_t>(*why)];
      continue;
    }
    const std::optional<float> score = scorer.score(entry, ranking.skipped);
    if (!score) continue;
    const bool local = shadows(idx, item, entry);
    if (!ranking.best || *score > ranking.score || (*score == ranking.score && local && !best_local)) {
      ranking.best = &entry;
      ranking.score = *score;
      best_local = local;
      ranking.unsure = fit == OverloadFit::Unsure;
    }
  }
  return ranking;
}

bool accepted(const Item& item, const Ranking& ranking, size_t candidates) {
  if (ranking.unsure) return false;
  if (item.qualified_path) return ranking.score >= confidence::kReexportChain;
  return candidates == 1 || ranking.score > confidence::kBareName;
}

}  // namespace ostrel::indexer
