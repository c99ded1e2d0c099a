// Many classes with a method of one name, each calling the next object's
// (`next.handle()`): a call must weigh only the namesakes its form can
// reach, not all of them, so the work grows with the namesakes, not with
// their square. The work is counted (candidates the rankings weighed),
// never timed.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "indexer/c_calls.h"
#include "indexer/call_ranking.h"
#include "indexer/overload_fit.h"
#include "indexer/pipeline.h"
#include "resolve/ruby_ancestry.h"
#include "store/loader.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A project: file name -> text.
using Files = std::map<std::string, std::string>;

struct Shape {
  const char* name;
  // The project of `n` classes, each with its method `handle`.
  Files (*files)(int n);
  // The detail of the declines of all calls but the first class's in the
  // namesake project: every namesake scores alike, and the first in
  // reach is named.
  const char* usual_detail;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const Shape kShapes[] = {
    {"JavaThreeFiles",
     [](int n) {
       Files files;
       for (int i = 0; i < n; ++i) {
         const std::string c = "C" + std::to_string(i);
         files["P" + std::to_string(i % 3) + ".java"] +=
             "class " + c + " { " + c + " next; void handle() { next.handle(); } }\n";
       }
       return files;
     },
     "best candidate P0.java::handle at 0.30"},
    {"PythonFilePerClass",
     [](int n) {
       Files files;
       for (int i = 0; i < n; ++i) {
         files["p" + std::to_string(i) + ".py"] =
             "class C" + std::to_string(i) + ":\n    def handle(self, next):\n        next.handle()\n";
       }
       return files;
     },
     "best candidate p0.py::handle at 0.30"},
    {"GoFilePerType",
     [](int n) {
       Files files;
       for (int i = 0; i < n; ++i) {
         const std::string t = "T" + std::to_string(i);
         files["p" + std::to_string(i) + ".go"] = "package p\ntype " + t + " struct{ next *" + t + " }\nfunc (t *" + t +
                                                  ") handle() { t.next.handle() }\n";
       }
       return files;
     },
     "best candidate p0.go::handle at 0.30"},
};

// Builds the project of `files` in a fresh repository; returns the
// candidates the build weighed and its graph.
std::pair<uint64_t, fs::path> build(const Files& files, const fs::path& repo) {
  testing::init_repo(repo);
  for (const auto& [name, text] : files) testing::write_file(repo / name, text);
  testing::commit_all(repo);
  const std::string key = loader::project_id_for_path(repo)->key;
  const uint64_t before = detail::candidates_weighed();
  auto stats = OstrelBuilder(OstrelConfig::defaults(), {}).build(repo, key);
  EXPECT_TRUE(stats) << stats.error().message();
  return {detail::candidates_weighed() - before, stats ? stats->db_path : fs::path()};
}

class Namesakes : public ::testing::TestWithParam<Shape> {
 protected:
  testing::IsolatedHome home_;
  TempDir store_;
  testing::ScopedEnv store_env_{"TARVIK_OSTREL_DIR", store_.path().string()};
};

// Twice the namesakes weigh about twice the candidates (weighing every
// namesake for each call would take four times as many), and their calls
// name the candidate that weighing them all names.
TEST_P(Namesakes, WeighCandidatesInProportionToTheirNumber) {
  constexpr int kClasses = 150;
  const Shape& shape = GetParam();
  const TempDir control_repo;
  const TempDir doubled_repo;
  const auto [control, control_db] = build(shape.files(kClasses), control_repo.path());
  const auto [doubled, db] = build(shape.files(2 * kClasses), doubled_repo.path());
  EXPECT_GE(control, static_cast<uint64_t>(kClasses));
  EXPECT_LE(doubled, control * 5 / 2) << control << " candidates weighed for " << kClasses << " namesakes, " << doubled
                                      << " for " << 2 * kClasses;
  EXPECT_EQ(testing::query_rows(db, "SELECT count(*) FROM declined_call_sites WHERE detail = '" +
                                        std::string(shape.usual_detail) + "'"),
            std::to_string(2 * kClasses - 1));
}

INSTANTIATE_TEST_SUITE_P(OfOneName, Namesakes, ::testing::ValuesIn(kShapes),
                         [](const auto& param) { return std::string(param.param.name); });

// Files of one name's many overloads, and of named functions and classes
// nested deep, whose calls must each weigh a bounded part of the name's
// candidates (or of its overloads' types) however many there are.
struct ScopeShape {
  const char* name;
  // The project of size `n` (n overloads, classes, or functions deep).
  Files (*files)(int n);
  // The work counted: candidates weighed, overload groups typed, or
  // candidates read for the C and C++ include facts.
  uint64_t (*work)();
  // A query of the graph, and the rows it gives for size `n`: the calls
  // name what weighing every candidate names.
  const char* query;
  std::string (*expected)(int n);
  // The control's size (the doubled one is twice as large).
  int size = 100;
};

void PrintTo(const ScopeShape& s, std::ostream* os) { *os << s.name; }

// The lines `line` gives for 0 to n - 1, joined.
std::string lines(int n, std::string (*line)(const std::string& i)) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line(std::to_string(i));
  return out;
}

std::string repeated(int n, const std::string& piece) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The answers' fingerprint: calls drawn, their targets, calls declined,
// their distinct details.
constexpr const char* kFingerprint =
    "SELECT (SELECT count(*) FROM graph_edges WHERE edge_type = 'calls'), "
    "(SELECT count(DISTINCT to_id) FROM graph_edges WHERE edge_type = 'calls'), "
    "(SELECT count(*) FROM declined_call_sites), (SELECT count(DISTINCT detail) FROM declined_call_sites)";

std::string fingerprint(int edges, int targets, int declined, int details) {
  return std::to_string(edges) + "|" + std::to_string(targets) + "|" + std::to_string(declined) + "|" +
         std::to_string(details);
}

// Nested functions reach those around them only so far out (reaches_nested
// looks 64 functions up), which is why the deep shapes' answers differ
// past that depth.
const ScopeShape kScopeShapes[] = {
    // Overloads each calling itself with an argument of its own parameter's
    // type: the overload the types fit is found once a call.
    {"JavaTypedOverloads",
     [](int n) {
       return Files{{"P.java", "class O {\n" +
                                   lines(n, [](const std::string& i) {
                                     return "  void m(T" + i + " a) { m(new T" + i + "()); }\n";
                                   }) +
                                   "}\n" + lines(n, [](const std::string& i) { return "class T" + i + " {}\n"; })}};
     },
     detail::overload_groups_typed, kFingerprint, [](int n) { return fingerprint(n, n, 0, 0); }},
    {"CSharpTypedOverloads",
     [](int n) {
       return Files{{"p.cs", "class O {\n" +
                                 lines(n, [](const std::string& i) {
                                   return "  void M(T" + i + " a) { M(new T" + i + "()); }\n";
                                 }) +
                                 "}\n" + lines(n, [](const std::string& i) { return "class T" + i + " {}\n"; })}};
     },
     detail::overload_groups_typed, kFingerprint, [](int n) { return fingerprint(n, n, 0, 0); }},
    {"CppTypedOverloads",
     [](int n) {
       return Files{{"p.cpp", lines(n, [](const std::string& i) { return "struct T" + i + " {};\n"; }) + "class O {\n" +
                                  lines(n, [](const std::string& i) {
                                    return "  void m(T" + i + " a) { m((T" + i + ")0); }\n";
                                  }) +
                                  "};\n"}};
     },
     detail::overload_groups_typed, kFingerprint, [](int n) { return fingerprint(n, n, 0, 0); }},
    // Local functions nested n deep, each calling its own name.
    {"KotlinLocalFunctionsDeep",
     [](int n) { return Files{{"p.kt", "fun top() {\n" + repeated(n, "fun f() { f()\n") + repeated(n, "}\n") + "}\n"}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, n - 62); }},
    // Classes of three overloads calling each other.
    {"CppThreeOverloads",
     [](int n) {
       return Files{{"p.cpp", "#include <string>\n" + lines(n, [](const std::string& i) {
                                return "class A" + i +
                                       " { void M() { M(1); } void M(int a) { M(); } void M(std::string s) { M(\"x\"); } "
                                       "};\n";
                              })}};
     },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, 3 * n, 1); }},
    {"CSharpThreeOverloads",
     [](int n) {
       return Files{{"p.cs", lines(n, [](const std::string& i) {
                       return "class A" + i +
                              " { void M() { M(1); } void M(int a) { M(); } void M(string s) { M(\"x\"); } }\n";
                     })}};
     },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(3 * n, 2 * n + 1, 0, 0); }},
    // Classes each holding an anonymous class with a method of the name.
    {"JavaAnonymousNamesakes",
     [](int n) {
       return Files{{"P.java", lines(n, [](const std::string& i) {
                       return "class A" + i +
                              " { void m() { m(); } void run() { m(); new Object() { void m() { m(); } }; } }\n";
                     })}};
     },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, 3 * n, n + 1); }},
    // Named and local functions, nested classes and namespaces nested n deep.
    {"JavaScriptNamedFunctions", [](int n) { return Files{{"p.js", repeated(n, "function f() { f(); ") + repeated(n, "}")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(n, n - 63, 0, 0); }},
    {"TypeScriptNamedFunctions", [](int n) { return Files{{"p.ts", repeated(n, "function f() { f(); ") + repeated(n, "}")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(n, n - 63, 0, 0); }},
    {"KotlinNamedFunctions", [](int n) { return Files{{"p.kt", repeated(n, "fun f() { f(); ") + repeated(n, "}")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, n - 63); }},
    {"CSharpLocalFunctions",
     [](int n) { return Files{{"p.cs", "class C { void M() { " + repeated(n, "void f() { f(); ") + repeated(n, "}") + " } }\n"}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, n - 62); }},
    {"JavaNestedClasses", [](int n) { return Files{{"P.java", repeated(n, "class C { void m() { m(); } ") + repeated(n, "}")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, 2); }},
    {"CSharpNestedClasses", [](int n) { return Files{{"p.cs", repeated(n, "class C { void M() { M(); } ") + repeated(n, "}")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, 2); }},
    {"CSharpNamespaces",
     [](int n) { return Files{{"p.cs", repeated(n, "namespace N { class C { void M() { M(); } } ") + repeated(n, "}")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, 2); }},
    {"CppNestedClasses", [](int n) { return Files{{"p.cpp", repeated(n, "struct C { void m() { m(); } ") + repeated(n, "};")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, 1); }},
    {"CppNamespaces", [](int n) { return Files{{"p.cpp", repeated(n, "namespace n { void f() { f(); } ") + repeated(n, "}")}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, 1); }},
    // Class templates nested n deep, each with a method of its type
    // parameter calling its name.
    {"CppNestedTemplates",
     [](int n) {
       return Files{{"p.cpp", lines(n, [](const std::string& i) {
                                return "template <class T" + i + "> struct K" + i + " { void m(T" + i +
                                       " a, int b) { m(a, 1); }\n";
                              }) + repeated(n, "};\n")}};
     },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, 1); }},
    // A file including many headers, each defining the name its calls
    // call in a namespace of its own: what the includes tell of the name's
    // candidates is read once for the file's calls of one form, not again
    // for each call.
    {"CppCallsThroughManyHeaders",
     [](int n) {
       Files files;
       std::string source;
       for (int i = 0; i < n; ++i) {
         const std::string k = std::to_string(i);
         files["h" + k + ".hpp"] = "namespace p" + k + " { inline int run(int a) { return a + " + k + "; } }\n";
         source += "#include \"h" + k + ".hpp\"\n";
       }
       files["main.cpp"] = source + lines(n, [](const std::string& i) {
                             return "int c" + i + "() { return p" + i + "::run(" + i + "); }\n";
                           });
       return files;
     },
     detail::include_fact_reads, kFingerprint, [](int n) { return fingerprint(0, 0, n, 1); }},
    // Past the depth where a call's own name is no longer looked up (256
    // functions out), each call reaches none of the name's candidates: their
    // count by why is weighed once for all such calls alike. Those up to
    // that depth decline each with a detail of their depth's, those past
    // it with one alike.
    {"KotlinNamedFunctionsPastTheLookup",
     [](int n) { return Files{{"p.kt", repeated(n, "fun f() { f(); ") + repeated(n, "}")}}; }, detail::candidates_weighed,
     kFingerprint, [](int n) { return fingerprint(0, 0, n, 194); }, 300},
    {"CSharpLocalFunctionsPastTheLookup",
     [](int n) { return Files{{"p.cs", "class C { void M() { " + repeated(n, "void f() { f(); ") + repeated(n, "}") + " } }\n"}}; },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, 194); }, 300},
    // Java local classes of one name, each in the method of the one around
    // it: a call weighs of its class's members (all filed under one owner)
    // only those its reach may hold, not every level's.
    {"JavaLocalClassesDeep",
     [](int n) {
       return Files{{"P.java", "class C { void m() { " + repeated(n, "class L { void m() { m(); ") + repeated(n, "} }") +
                                   " } }\n"}};
     },
     detail::candidates_weighed, kFingerprint, [](int n) { return fingerprint(0, 0, n, n - 63); }, 300},
    // Ruby classes of one name nested n deep, each with a method calling
    // its name: each class keeps its own name, never the path of all those
    // around it, so the names the build's class model stores grow with the
    // depth in bytes, not with its square.
    {"RubyNestedClasses", [](int n) { return Files{{"p.rb", repeated(n, "class K\ndef m\nm(1)\nend\n") + repeated(n, "end\n")}}; },
     ostrel::detail::ruby_namespace_name_bytes, kFingerprint, [](int n) { return fingerprint(n, 2, 0, 0); }},
};

class ManyOverloadsAndScopes : public ::testing::TestWithParam<ScopeShape> {
 protected:
  // Builds the project of `files`; returns the work its build counted and its graph.
  std::pair<uint64_t, fs::path> build_counting(const Files& files, const fs::path& repo) {
    testing::init_repo(repo);
    for (const auto& [name, text] : files) testing::write_file(repo / name, text);
    testing::commit_all(repo);
    const std::string key = loader::project_id_for_path(repo)->key;
    const uint64_t before = GetParam().work();
    // One worker: each keeps caches of its own, so the work counted would
    // otherwise depend on how many the machine runs.
    OstrelConfig config = OstrelConfig::defaults();
    config.workers = 1;
    auto stats = OstrelBuilder(std::move(config), {}).build(repo, key);
    EXPECT_TRUE(stats) << stats.error().message();
    return {GetParam().work() - before, stats ? stats->db_path : fs::path()};
  }

  testing::IsolatedHome home_;
  TempDir store_;
  testing::ScopedEnv store_env_{"TARVIK_OSTREL_DIR", store_.path().string()};
};

// Twice the size costs about twice the work, and the calls are drawn as
// weighing all candidates draws them.
TEST_P(ManyOverloadsAndScopes, CostWorkInProportionToTheirSize) {
  const ScopeShape& shape = GetParam();
  const int kSize = shape.size;
  const TempDir control_repo;
  const TempDir doubled_repo;
  const auto [control, control_db] = build_counting(shape.files(kSize), control_repo.path());
  const auto [doubled, db] = build_counting(shape.files(2 * kSize), doubled_repo.path());
  EXPECT_GE(control, static_cast<uint64_t>(kSize));
  EXPECT_LE(doubled, control * 5 / 2) << control << " steps for " << kSize << ", " << doubled << " for "
                                      << 2 * kSize;
  EXPECT_EQ(testing::query_rows(db, shape.query), shape.expected(2 * kSize));
}

INSTANTIATE_TEST_SUITE_P(Deep, ManyOverloadsAndScopes, ::testing::ValuesIn(kScopeShapes),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel::indexer
