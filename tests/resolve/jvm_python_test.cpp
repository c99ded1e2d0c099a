/*
 * Checks the JVM and Python resolvers, which turn an import into an ordered list of candidate
 * files. Both are built without a root directory and work on path text alone; no files are created
 * here, so an answer does not say that a file exists. Tables of specifier, importing file and
 * supplied roots run through check_cases, which compares the whole list, order included. Further
 * tests look at how JVM roots are derived from the importer's path and ranked.
 */
#include <gtest/gtest.h>

#include "resolve/jvm.h"
#include "resolve/python.h"

namespace ostrel {
namespace {

// Comparing the native texts is stricter than comparing paths: as paths, "a//b" and "a/b" are
// equal, as texts they are not.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

using Texts = std::vector<std::string>;

// One import and the candidates a resolver should answer, in order.
struct Case {
  const char* specifier;
  const char* from;
  // Source roots handed in by the caller; an empty text stands for the repository root.
  Texts roots;
  Texts expected;
};

void check_cases(const ModuleResolver& resolver, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::vector<fs::path> roots(c.roots.begin(), c.roots.end());
    EXPECT_EQ(texts(resolver.resolve(c.specifier, c.from, roots)), c.expected) << c.specifier << " from " << c.from;
  }
}

TEST(JvmResolver, CandidatesPerClassSegmentAndExtensionOrder) {
  const JvmResolver jvm;
  // A capitalized segment is taken as a class: Outer.Inner gives Outer first, then Outer/Inner,
  // and what follows the class, such as render or *, is dropped. Without such a segment there is
  // no candidate. The importer's own language comes first, so a .kt file, or a .kts one, asks for
  // Widget.kt before Widget.java. A supplied root that equals a derived one, as svc/src in the
  // last case, is answered once.
  const std::vector<Case> cases = {
      {"com.acme.Widget", "svc/src/main/java/com/acme/app/Main.java", {},
       {"svc/src/main/java/com/acme/Widget.java", "svc/src/main/java/com/acme/Widget.kt",
        "svc/src/com/acme/Widget.java", "svc/src/com/acme/Widget.kt"}},
      {"com.acme.Widget", "src/App.kt", {}, {"src/com/acme/Widget.kt", "src/com/acme/Widget.java"}},
      {"com.acme.Widget", "build.gradle.kts", {""}, {"com/acme/Widget.kt", "com/acme/Widget.java"}},
      {"com.acme.Widget.render", "src/A.java", {}, {"src/com/acme/Widget.java", "src/com/acme/Widget.kt"}},
      {"com.acme.Widget.*", "src/A.java", {}, {"src/com/acme/Widget.java", "src/com/acme/Widget.kt"}},
      {"com.acme.Outer.Inner", "src/A.java", {},
       {"src/com/acme/Outer.java", "src/com/acme/Outer.kt", "src/com/acme/Outer/Inner.java",
        "src/com/acme/Outer/Inner.kt"}},
      {"  a.b.C as D ", "src/A.kt", {}, {"src/a/b/C.kt", "src/a/b/C.java"}},
      {"Widget", "x/A.java", {"r"}, {"r/Widget.java", "r/Widget.kt"}},
      {"com.acme.Ünicode", "src/A.java", {}, {"src/com/acme/Ünicode.java", "src/com/acme/Ünicode.kt"}},
      {"com.acme.*", "src/A.java", {""}, {}},
      {"com.acme", "src/A.java", {""}, {}},
      {"*", "src/A.java", {""}, {}},
      {"   ", "src/A.java", {""}, {}},
      {"com.acme.Widget", "lib/A.java", {}, {}},                  // no source root, no roots
      {"com.acme.Widget", "Src/source/A.java", {}, {}},           // not source-root names
      {"com.acme.Widget", "svc/src/A.java", {"svc/src"}, {"svc/src/com/acme/Widget.java", "svc/src/com/acme/Widget.kt"}},
  };
  check_cases(jvm, cases);
}

TEST(JvmResolver, SuppliedRootsRankedNearestFirst) {
  const JvmResolver jvm;
  auto first_dirs = [&](const char* from, const Texts& roots) {
    Texts dirs;
    for (const auto& p : jvm.resolve("W", from, std::vector<fs::path>(roots.begin(), roots.end()))) {
      // Each root yields a .java and a .kt candidate, so keeping one of them lists each root once.
      // W has no package, which makes the candidate's parent the root itself.
      if (p.extension() == ".java") dirs.push_back(p.parent_path().native());
    }
    return dirs;
  };
  // The importer's own root leads. The others follow by the leading components they share with
  // svc/core/src/Main.java: svc/core/gen/java shares two, svc/lib/java one, a/src none.
  EXPECT_EQ(first_dirs("svc/core/src/Main.java", {"a/src", "svc/lib/java", "svc/core/gen/java"}),
            (Texts{"svc/core/src", "svc/core/gen/java", "svc/lib/java", "a/src"}));
  // No root shares a component with x/Main.java, so the longest comes first and equals go by their
  // text: a/src precedes b/src although it was supplied later.
  EXPECT_EQ(first_dirs("x/Main.java", {"b/src", "a/src", "", "b/src/main/java"}),
            (Texts{"b/src/main/java", "a/src", "b/src", ""}));
}

TEST(JvmResolver, SourceRootsAndSharedComponents) {
  // Every directory on the way that has a source-root name counts, the innermost first.
  EXPECT_EQ(texts(jvm_source_roots("app/src/main/java/com/x/A.java")), (Texts{"app/src/main/java", "app/src"}));
  EXPECT_EQ(texts(jvm_source_roots("kotlin/javatests/A.kt")), (Texts{"kotlin/javatests", "kotlin"}));
  EXPECT_EQ(texts(jvm_source_roots("/src/A.java")), (Texts{"/src"}));
  EXPECT_TRUE(jvm_source_roots("A.java").empty());
  // svc and core match, gen and src do not, which makes two.
  EXPECT_EQ(shared_leading_components("svc/core/gen", "svc/core/src/M.java"), 2u);
  EXPECT_EQ(shared_leading_components("", "svc/M.java"), 0u);
}

TEST(PythonResolver, AbsoluteAndRelativeCandidates) {
  const PythonResolver py;
  // For each root in turn the module file comes before the package's __init__.py. Leading dots
  // ignore the roots: one dot is the importer's directory and each further dot climbs one level.
  // From a/x.py, ..y therefore lands in the repository root, while ...y would leave it and gets no
  // candidate.
  const std::vector<Case> cases = {
      {"pkg.mod", "x.py", {"r1", "r2"}, {"r1/pkg/mod.py", "r1/pkg/mod/__init__.py", "r2/pkg/mod.py", "r2/pkg/mod/__init__.py"}},
      {"pkg.util", "app/main.py", {""}, {"pkg/util.py", "pkg/util/__init__.py"}},
      {"pkg", "app/main.py", {}, {}},
      {"", "a/x.py", {"r", ""}, {"r/__init__.py", "__init__.py"}},
      {".", "a/b/x.py", {"r"}, {"a/b/__init__.py"}},
      {".y", "a/b/x.py", {"r"}, {"a/b/y.py", "a/b/y/__init__.py"}},
      {"..y.z", "a/b/x.py", {}, {"a/y/z.py", "a/y/z/__init__.py"}},
      {"..", "a/b/x.py", {}, {"a/__init__.py"}},
      {"..y", "a/x.py", {}, {"y.py", "y/__init__.py"}},
      {"...y", "a/x.py", {"r"}, {}},
      {".y", "x.py", {}, {"y.py", "y/__init__.py"}},
      {"..y", "x.py", {}, {}},
  };
  check_cases(py, cases);
}

}  // namespace
}  // namespace ostrel
