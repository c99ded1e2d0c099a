// A name with many candidates is ranked the fast way: first only the
// candidates of the files where one may score above the bare-name tier,
// and only up to the first that no later one can take the place of. It
// must name what scoring every candidate names. Projects of many shapes
// are generated from fixed seeds (files, classes, nested functions, types
// of the name, imports, scopes, overloads, mixed languages) and each of
// their calls is ranked both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "extract/builtins.h"
#include "indexer/call_item.h"
#include "indexer/call_ranking.h"
#include "indexer/jvm_calls.h"

namespace ostrel::indexer {
namespace {

// The name every candidate bears.
constexpr std::string_view kName = "handle";

struct Shape {
  const char* name;
  // The languages of the files, by extension, taken in turn.
  std::vector<std::string> extensions;
  int files;
  int classes;     // class names per file: C0, C1 ... alike in every file
  int candidates;  // of the name: more than the fast way's threshold
  // Percentages of the candidates: methods of a class, functions held by
  // another function, types of the name (the rest are functions).
  int members;
  int nested;
  int types;
  int imports;       // files the caller's file imports
  int named;         // percentage of imports that list the name or a module
  int scopes;        // package or namespace scopes the files fall into (0: none)
  bool overloads;    // candidates record the arguments they take
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const Shape kShapes[] = {
    {"PythonModules", {".py"}, 40, 3, 150, 50, 15, 5, 6, 60, 0, false},
    {"PythonOneFileNestedDeep", {".py"}, 2, 4, 120, 30, 60, 0, 1, 100, 0, false},
    {"JavaClassesInPackages", {".java"}, 30, 4, 200, 90, 0, 2, 5, 50, 4, true},
    {"JavaFewFilesManyOverloads", {".java"}, 3, 2, 100, 100, 0, 0, 2, 100, 1, true},
    {"KotlinFunctionsAndClasses", {".kt"}, 25, 3, 130, 50, 20, 10, 4, 50, 3, true},
    {"CSharpNamespaces", {".cs"}, 20, 5, 160, 85, 5, 5, 3, 30, 2, true},
    {"TypeScriptModules", {".ts"}, 35, 2, 140, 40, 30, 5, 8, 70, 0, false},
    {"JavaScriptNested", {".js"}, 10, 2, 100, 20, 60, 0, 3, 50, 0, false},
    {"GoPackages", {".go"}, 30, 4, 150, 60, 10, 5, 4, 40, 5, false},
    {"PhpNamespaces", {".php"}, 30, 3, 120, 70, 10, 5, 5, 50, 3, false},
    {"RustModules", {".rs"}, 25, 3, 110, 60, 20, 5, 4, 60, 0, false},
    {"CppClasses", {".cpp", ".h"}, 20, 4, 150, 70, 10, 5, 5, 0, 0, true},
    {"CHeaders", {".c", ".h"}, 30, 0, 90, 0, 0, 0, 6, 0, 0, false},
    {"MixedLanguages", {".py", ".ts", ".java", ".go"}, 40, 3, 200, 50, 15, 5, 6, 50, 3, true},
    {"OneFileManyClasses", {".java"}, 1, 40, 300, 95, 0, 1, 0, 0, 1, true},
};

// A fixed-seed source of choices; only the engine's own output is used, so
// the projects are the same on every standard library.
class Choices {
 public:
  explicit Choices(uint32_t seed) : engine_(seed) {}
  // A number below `n` (n > 0).
  int below(int n) { return static_cast<int>(engine_() % static_cast<uint32_t>(n)); }
  bool percent(int p) { return below(100) < p; }

 private:
  std::mt19937 engine_;
};

// A generated project's indexes, with the texts they view.
struct Project {
  Indexes idx;
  TextTable local_functions;
  std::vector<std::string> files;
  std::vector<std::string> candidate_ids;
};

std::string stem_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  return file.substr(slash + 1, file.rfind('.') - slash - 1);
}

// The text `text` kept by the project's indexes, as one pointer.
CountedText kept(Project& p, std::string_view text) { return CountedText(p.idx.ids.keep_counted(text)); }

// An id not given before: `base`, or `base#n`.
std::string unique_id(std::set<std::string>& given, const std::string& base) {
  std::string id = base;
  for (int n = 1; !given.insert(id).second; ++n) id = base + "#" + std::to_string(n);
  return id;
}

std::unique_ptr<Project> generate(const Shape& shape, Choices& choose) {
  auto p = std::make_unique<Project>();
  Indexes& idx = p->idx;
  for (int f = 0; f < shape.files; ++f) {
    const std::string& extension = shape.extensions[static_cast<size_t>(f) % shape.extensions.size()];
    p->files.push_back("src/f" + std::to_string(f) + extension);
  }
  for (const std::string& file : p->files) {
    idx.files.insert(file);
    if (shape.scopes > 0) {
      const std::string scope = "jvm:src:p" + std::to_string(choose.below(shape.scopes));
      idx.scopes.insert_scope(file, FileScope{scope, {scope}});
    }
  }
  const auto file_text = [&](const std::string& file) { return idx.files.counted(*idx.files.find(file)); };
  std::set<std::string> given;
  // The classes of every file, as types of their own names.
  for (const std::string& file : p->files) {
    for (int c = 0; c < shape.classes; ++c) {
      const std::string cls = "C" + std::to_string(c);
      SymbolEntry entry{kept(*p, unique_id(given, file + "::" + cls)), file_text(file), false, true};
      entry.language = language_from_path(file);
      idx.names.add(cls, entry);
    }
  }
  for (int k = 0; k < shape.candidates; ++k) {
    const std::string& file = p->files[static_cast<size_t>(choose.below(shape.files))];
    const int roll = choose.below(100);
    const bool member = shape.classes > 0 && roll < shape.members;
    const bool nested = !member && roll < shape.members + shape.nested;
    const bool type = !member && !nested && roll < shape.members + shape.nested + shape.types;
    const std::string cls = "C" + std::to_string(choose.below(std::max(shape.classes, 1)));
    const std::string holder = file + "::outer" + std::to_string(choose.below(3));
    const std::string base = member ? file + "::" + cls + "." + std::string(kName)
                             : nested ? holder + "." + std::string(kName)
                                      : file + "::" + std::string(kName);
    SymbolEntry entry{kept(*p, unique_id(given, base)), file_text(file), member, type};
    entry.language = language_from_path(file);
    if (shape.overloads && !type) {
      const uint32_t least = static_cast<uint32_t>(choose.below(3));
      entry.set_arguments(Arity{least, choose.percent(20) ? std::nullopt : std::optional(least + choose.below(2))});
    }
    if (nested) {
      entry.enclosed = true;
      idx.enclosing_functions.emplace(entry.id.view(), kept(*p, holder).view());
      if (choose.percent(30)) {
        p->local_functions.insert(entry.id.view());
        entry.local_function = true;
      }
    }
    if (member) {
      const std::string owned = cls + "." + std::string(kName);
      idx.owners.assign(entry.id, kept(*p, owned));
      idx.qualified.add(owned, entry);
    }
    idx.names.add(kName, entry);
    idx.scopes.add_member(file, std::string(kName), member ? "method" : type ? "class" : "function",
                          member ? std::optional(cls + "." + std::string(kName)) : std::nullopt, "public");
    p->candidate_ids.push_back(std::string(entry.id.view()));
  }
  idx.names.seal();
  idx.qualified.seal();
  idx.local_functions = &p->local_functions;
  // The imports of every file: other files, some naming the name, some a
  // module (a file's stem) the calls go through.
  for (const std::string& importer : p->files) {
    std::set<std::string> imported;
    for (int i = 0; i < shape.imports; ++i) imported.insert(p->files[static_cast<size_t>(choose.below(shape.files))]);
    FileImports& listed = idx.imports[importer];
    for (const std::string& file : imported) {
      ImportedFile import{*idx.files.find(file), ImportedFile::kNoNames};
      if (choose.percent(shape.named)) {
        const int which = choose.below(3);
        const std::string names = which == 0 ? std::string(kName) : which == 1 ? stem_of(file)
                                                                               : std::string(kName) + "," + stem_of(file);
        import.names = idx.import_names.insert(names).first;
      }
      listed.push_back(import);
    }
  }
  // Owners of the callers that are methods.
  for (const std::string& file : p->files) {
    for (int c = 0; c < shape.classes; ++c) {
      const std::string caller = file + "::C" + std::to_string(c) + ".run";
      idx.owners.assign(kept(*p, caller), kept(*p, "C" + std::to_string(c) + ".run"));
    }
  }
  return p;
}

// A call of the name in one of the project's files: bare or through a
// receiver of any form, made by a function, a method, a function holding
// nested candidates, or a candidate itself.
struct Call {
  std::string caller_id;
  Item item;
};

std::unique_ptr<Call> generate_call(const Shape& shape, const Project& p, Choices& choose) {
  auto call = std::make_unique<Call>();
  const std::string& file = p.files[static_cast<size_t>(choose.below(shape.files))];
  const std::string cls = "C" + std::to_string(choose.below(std::max(shape.classes, 1)));
  switch (choose.below(4)) {
    case 0: call->caller_id = file + "::main"; break;
    case 1: call->caller_id = shape.classes > 0 ? file + "::" + cls + ".run" : file + "::main"; break;
    case 2: call->caller_id = file + "::outer" + std::to_string(choose.below(3)); break;
    default: call->caller_id = p.candidate_ids[static_cast<size_t>(choose.below(shape.candidates))]; break;
  }
  Item& item = call->item;
  item.caller_id = call->caller_id;
  item.caller_file = caller_file_of(item.caller_id);
  item.language = language_from_path(item.caller_file);
  if (const auto family = language_family(item.language)) item.family = std::string(*family);
  item.name = std::string(kName);
  const std::string own = std::string(item.lang().own_receivers[0].empty() ? "t" : item.lang().own_receivers[0]);
  const std::string module = stem_of(p.files[static_cast<size_t>(choose.below(shape.files))]);
  const std::string separator = item.lang().c_family || item.lang().rust_paths ? "::" : ".";
  switch (choose.below(7)) {
    case 0: break;  // bare
    case 1:
      item.qualified_path = own + "." + item.name;
      item.marks.own_receiver = item.lang().own_receivers[0].empty();
      break;
    case 2: item.qualified_path = cls + separator + item.name; break;
    case 3: item.qualified_path = module + separator + item.name; break;
    case 4:
      item.qualified_path = "obj." + item.name;
      if (choose.percent(50)) item.marks.written_type = cls;
      break;
    case 5:
      item.qualified_path = std::string(kUnnamedReceiver) + "." + item.name;
      item.marks.unnamed_receiver = true;
      if (choose.percent(50)) item.marks.constructed_class = cls;
      break;
    default:
      item.qualified_path = module + "." + cls + "." + item.name;
      break;
  }
  if (shape.overloads && choose.percent(80)) item.marks.arguments = static_cast<uint32_t>(choose.below(4));
  if (!item.qualified_path) {
    const int binding = choose.below(20);
    item.marks.bound_locally = binding == 0 ? kBoundLocally : binding == 1 ? kLookupCut : kUnbound;
    if (binding == 2) item.marks.written_alias = item.name;
  }
  item.builtin = !item.qualified_path && is_builtin_name(item.language, item.name);
  item.closed_class = closed_class_of(p.idx, item);
  return call;
}

std::string describe(const Ranking& ranking) {
  if (!ranking.best) return "none";
  return std::string(ranking.best->id.view()) + " at " + std::to_string(ranking.score) +
         (ranking.unsure ? " unsure" : "");
}

// The caches as the decider keeps them: the re-export memo and the
// included headers serve one caller file at a time.
void serve_file(DecisionCaches& caches, std::string_view file) {
  if (caches.memo_file == file) return;
  caches.reexport_memo.clear();
  caches.included_headers.reset();
  caches.memo_file = std::string(file);
}

class ManyCandidates : public ::testing::TestWithParam<Shape> {};

TEST_P(ManyCandidates, FastRankingNamesWhatScoringEveryCandidateNames) {
  constexpr int kProjects = 6;
  constexpr int kCalls = 80;
  const Shape& shape = GetParam();
  ASSERT_GT(shape.candidates, 64);
  std::set<float> scores;
  // The candidates each way weighed: the fast way must have been taken.
  uint64_t fast_weighed = 0;
  uint64_t full_weighed = 0;
  for (int seed = 1; seed <= kProjects; ++seed) {
    Choices choose(static_cast<uint32_t>(seed));
    const std::unique_ptr<Project> project = generate(shape, choose);
    const Indexes& idx = project->idx;
    const std::span<const SymbolEntry> entries = idx.names.find(kName);
    ASSERT_EQ(entries.size(), static_cast<size_t>(shape.candidates));
    // One set of caches for all the calls of a project, as one thread of
    // the pass keeps them; the full scan's apart.
    DecisionCaches fast_caches;
    DecisionCaches full_caches;
    for (int n = 0; n < kCalls; ++n) {
      const std::unique_ptr<Call> call = generate_call(shape, *project, choose);
      const Item& item = call->item;
      serve_file(fast_caches, item.caller_file);
      serve_file(full_caches, item.caller_file);
      const uint64_t before = detail::candidates_weighed();
      const Ranking fast = rank_candidates(idx, fast_caches, item, entries);
      const uint64_t between = detail::candidates_weighed();
      const Ranking full = detail::rank_every_candidate(idx, full_caches, item, entries);
      fast_weighed += between - before;
      full_weighed += detail::candidates_weighed() - between;
      if (full.best) scores.insert(full.score);
      EXPECT_EQ(describe(fast), describe(full))
          << "seed " << seed << ", call " << n << ": " << item.caller_id << " calls "
          << item.qualified_path.value_or(item.name) << (item.marks.arguments ? " with arguments" : "");
      EXPECT_EQ(accepted(item, fast, entries.size()), accepted(item, full, entries.size()));
    }
  }
  // The shape reached candidates at more than one tier, and the fast way
  // weighed fewer of them.
  EXPECT_GE(scores.size(), 2u);
  EXPECT_LT(fast_weighed, full_weighed);
}

INSTANTIATE_TEST_SUITE_P(Generated, ManyCandidates, ::testing::ValuesIn(kShapes),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel::indexer
