/*
 * Checks the ignore rules against fixed answers where git cannot be asked, and against git itself
 * elsewhere. The differential tests build an IgnoreCase by hand or from a seeded Rng, write it
 * into a repository and an isolated home, then compare the files the walk returns with those git
 * check-ignore leaves over. One repository and home serve all the cases of a test, so write_case
 * has to clear the previous case before check runs. Mismatches are added up in a counter passed by
 * reference, which each test expects to be zero at the end.
 */
#include "repo/ignore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <cstdint>
#include <set>

#include "extract/walk.h"
#include "support/git_repo.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::TempDir;
using testing::write_file;

// --- Direct checks of the parts git cannot be asked about -------------------

TEST(ExcludesFileSetting, ReadsCoreExcludesFileAsGitDoes) {
  struct Case {
    const char* config;
    // nullopt means that no setting was found. A leading ~ is expected back as written, since
    // expanding it is not part of reading the setting.
    std::optional<std::string> expected;
  };
  // The rows pin down git's config syntax: section and key names ignore case, an unquoted # or ;
  // starts a comment while a quoted ; is kept, a trailing backslash joins lines, a key without =
  // is stepped over, and the last value wins. A [core "sub"] subsection is not [core], so its key
  // does not count.
  const Case cases[] = {
      {"[core]\n\texcludesFile = ~/ignore\n", "~/ignore"},
      {"[Core]\n  ExcludesFile=/a b  # comment\n", "/a b"},
      {"[core]\nexcludesfile = \"/x;y\" ; trailing\n", "/x;y"},
      {"[core]\nexcludesfile = /first\n[user]\nname = n\n[core]\nexcludesfile = /second\n", "/second"},
      {"[core \"sub\"]\nexcludesfile = /no\n", std::nullopt},
      {"[other]\nexcludesfile = /no\n", std::nullopt},
      {"[core] excludesfile = /same-line\n", "/same-line"},
      {"[core]\nexcludesfile = /long\\\n-name\n", "/long-name"},
      {"[core]\n\tbare\n\texcludesfile = /after-bare\n", "/after-bare"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excludes_file_setting(c.config), c.expected) << c.config;
  }
}

TEST(GlobalExcludesFile, FollowsGitConfigThenXdgDefault) {
  // Has to exist before the first call, because global_excludes_file takes no argument and finds
  // its configuration through the home directory.
  IsolatedHome home;
  const fs::path h = home.home();
  // The files pile up from step to step, so each expectation shows one source overriding the one
  // before: the default path, then the XDG config, then ~/.gitconfig. None of the excludes files
  // named is written here, so the answer is a path whether or not a file is there.
  EXPECT_EQ(global_excludes_file(), h / ".config" / "git" / "ignore");
  write_file(h / ".config" / "git" / "config", "[core]\n\texcludesFile = ~/from-xdg\n");
  EXPECT_EQ(global_excludes_file(), h / "from-xdg");
  write_file(h / ".gitconfig", "[core]\n\texcludesFile = ~/from-home\n");
  EXPECT_EQ(global_excludes_file(), h / "from-home");
}

// Where git reads a repository's excludes file, as its configuration says,
// each answer checked against git itself: a pattern written there must be
// what makes git ignore a file.
TEST(ExcludesFile, IsTheFileGitReads) {
  IsolatedHome home;
  const fs::path h = home.home();
  const auto set = [](const fs::path& repo, const std::vector<std::string>& args) { testing::git(repo, args); };
  const struct {
    const char* what;
    // A null function leaves the configuration untouched. Otherwise it runs after the repository
    // is created and before the layout is discovered.
    std::function<void(const fs::path&)> configure;
    // Takes the repository because a relative setting resolves against the work tree. An empty
    // optional means that no excludes file applies at all.
    std::function<std::optional<fs::path>(const fs::path&)> expected;
  } cases[] = {
      {"nothing set", nullptr, [&](const fs::path&) { return h / ".config/git/ignore"; }},
      {"the user's", [&](const fs::path&) { write_file(h / ".gitconfig", "[core]\n\texcludesFile = ~/user\n"); },
       [&](const fs::path&) { return h / "user"; }},
      {"the repository's over the user's",
       [&](const fs::path& repo) {
         write_file(h / ".gitconfig", "[core]\n\texcludesFile = ~/user\n");
         set(repo, {"config", "core.excludesFile", "~/repo"});
       },
       [&](const fs::path&) { return h / "repo"; }},
      {"relative to the work tree", [&](const fs::path& repo) { set(repo, {"config", "core.excludesFile", "rel/x"}); },
       [](const fs::path& repo) { return repo / "rel/x"; }},
      {"set empty", [&](const fs::path& repo) { set(repo, {"config", "core.excludesFile", ""}); },
       [](const fs::path&) { return std::optional<fs::path>(); }},
      {"included by the user's configuration",
       [&](const fs::path&) {
         // The setting sits only in the included file, so the right answer depends on following
         // include.path.
         write_file(h / ".gitconfig", "[include]\n\tpath = ~/more\n");
         write_file(h / "more", "[core]\n\texcludesFile = ~/included\n");
       },
       [&](const fs::path&) { return h / "included"; }},
      {"included by the repository's configuration",
       [&](const fs::path& repo) {
         write_file(h / "more", "[core]\n\texcludesFile = ~/included\n");
         set(repo, {"config", "include.path", (h / "more").string()});
       },
       [&](const fs::path&) { return h / "included"; }},
      {"a worktree's own configuration",
       [&](const fs::path& repo) {
         set(repo, {"config", "extensions.worktreeConfig", "true"});
         set(repo, {"config", "--worktree", "core.excludesFile", "~/worktree"});
       },
       [&](const fs::path&) { return h / "worktree"; }},
  };
  // Each case gets a new repository but shares the home directory, so whatever a case leaves in
  // the home has to be removed or be harmless to the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir repo;
    testing::init_repo(repo.path());
    fs::remove(h / ".gitconfig");
    // Calling an empty std::function would throw, and the first case has none.
    if (c.configure) c.configure(repo.path());
    const auto expected = c.expected(repo.path());
    const auto layout = git_facts::discover(repo.path());
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(excludes_file(layout.value()), expected);
    // With the setting empty there is no file to put a pattern in, so git is not asked.
    if (!expected) continue;
    write_file(*expected, "*.probe\n");
    write_file(repo / "x.probe", "x");
    // check-ignore exits with 0 when the path is ignored and 1 when it is not. The probe pattern
    // was written only to the expected file, so 0 shows that git reads that one.
    EXPECT_EQ(testing::git_result(repo.path(), {"check-ignore", "-q", "x.probe"}).exit_code, 0)
        << "git reads another file";
    // A pattern left behind could satisfy the probe of a later case although git was reading the
    // wrong file.
    fs::remove(*expected);
  }
}

TEST(Wildmatch, StaysFastOnPathologicalPatterns) {
  const std::string text(200, 'a');
  std::string stars;
  // Forty stars over two hundred equal letters can be placed in a vast number of ways, and the
  // final b, which the text lacks, makes them all fail. A matcher that tries each placement would
  // not finish in reasonable time.
  for (int i = 0; i < 40; ++i) stars += "*a";
  EXPECT_FALSE(wildmatch(stars + "b", text, true));
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "*x";
  EXPECT_FALSE(wildmatch(deep, text, true));  // no stack exhaustion
  // The five ** groups can share out the nine leading directories in many ways, and here a match
  // must still be found.
  EXPECT_TRUE(wildmatch("**/**/**/**/**/a", "a/a/a/a/a/a/a/a/a/a", true));
}

// --- Differential test against git ---------------------------------------------

// A deterministic generator (the standard distributions are not portable).
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  // The state moves by an odd constant, so it passes through all 64-bit values before repeating.
  // The output depends on the seed and the number of earlier calls alone, so adding or moving a
  // draw changes every case generated after it.
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be zero, and the slight bias of the remainder does not matter for
  // choosing test data.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // chance(25) is true for the draws 0 to 24 out of 0 to 99, so 0 never succeeds and 100 always
  // does.
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  // Returns a reference into the array, whose length is deduced. Resizing one of the tables below
  // therefore changes the cases a seed produces.
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) { return items[below(N)]; }

 private:
  uint64_t s_;
};

// One generated repository: its files and the ignore files written into it.
struct IgnoreCase {
  // Paths relative to the repository, with forward slashes. No entry may also be the directory of
  // another, or the tree could not be written.
  std::vector<std::string> files;
  // Directory (relative, "" for the top) → .gitignore text.
  std::vector<std::pair<std::string, std::string>> gitignores;
  std::string info_exclude;
  // When empty, no global file is written and global_through_config has no effect.
  std::string global_excludes;
  // Where the global file is found: false = XDG default, true = core.excludesFile.
  bool global_through_config = false;
};

// Several of these names also occur in kFileNames, so the same path can be drawn both as a
// directory and as a file; random_case settles that afterwards.
constexpr const char* kDirNames[] = {"a", "b", "ab", "a.c", "x y", "[a]", "doc", "ba"};
// Names holding *, ?, [ ], # or ! are literal files here, which tests escaping and literal
// matching. The file system has to accept them, and a\b must be one name, not a directory and a
// file.
constexpr const char* kFileNames[] = {"a",    "b.go", "ab.c", "ba",  "x.go", "*",   "#x",  "!a",
                                      "a ",   "a\\b", "[a]",  "A.GO", "b",  "a.c", "?",  "aa.go"};
// Valid globs stand beside malformed ones, such as an unclosed bracket or an unknown character
// class, because the walk has to agree with git on those too.
constexpr const char* kSegments[] = {
    "a",    "b",     "ab",     "a.c",   "*",      "**",     "?",      "a*",    "*.go",
    "[ab]", "[!a]*", "[a-c]*", "[[:alpha:]]*", "\\*", "a**",  "**b",   "[]a]",  "[^b]",
    "*a*",  "x y",   "\\[a]",  "[[]a]", "doc",   "*.c",    "?.go",   "[[:digit:]]", "[a-]",
    "\\a",  "[!]a]", "[[:bogus:]]", "[ab", "a\\\\b", "***", "b.go", "[a-c-e]", "x\\ y"};

std::string random_pattern(Rng& rng) {
  // Six of the fourteen draws give a special line: a comment, a blank, trailing spaces or an
  // escape. The other eight build a pattern from segments.
  switch (rng.below(14)) {
    case 0: return "# comment";
    case 1: return "";
    // Git drops unescaped trailing spaces, so this should act like the bare name, while the
    // escaped space in the next case is kept and can match the file whose name ends in one.
    case 2: return std::string(rng.pick(kFileNames)) + "   ";
    case 3: return "a\\ ";
    case 4: return "\\#x";
    case 5: return "\\!a";
    default: break;
  }
  std::string p;
  // The ! has to come before the anchoring slash, as git takes it for a negation only at the start
  // of the line.
  if (rng.chance(20)) p += "!";
  if (rng.chance(20)) p += "/";
  // Half the patterns have one segment, and the rest have one to three, so about two thirds come
  // out with a single segment.
  const size_t segments = 1 + rng.below(rng.chance(50) ? 1 : 3);
  for (size_t i = 0; i < segments; ++i) {
    if (i) p += "/";
    p += rng.pick(kSegments);
  }
  if (rng.chance(20)) p += "/";
  // Together with the newline added by random_ignore_text this makes a CRLF line ending.
  if (rng.chance(5)) p += "\r";
  return p;
}

std::string random_ignore_text(Rng& rng) {
  std::string text;
  const size_t lines = 1 + rng.below(6);
  for (size_t i = 0; i < lines; ++i) text += random_pattern(rng) + "\n";
  return text;
}

IgnoreCase random_case(Rng& rng) {
  IgnoreCase c;
  // The top directory is entered at once, so it can get a .gitignore even when every file lies
  // deeper.
  std::set<std::string> dirs{""};
  const size_t files = 6 + rng.below(14);
  for (size_t i = 0; i < files; ++i) {
    std::string dir;
    const size_t depth = rng.below(4);
    for (size_t d = 0; d < depth; ++d) {
      dir += (dir.empty() ? "" : "/") + std::string(rng.pick(kDirNames));
      // Each level is recorded, so a path a/b/doc gives a, a/b and a/b/doc, and any of them may
      // receive a .gitignore.
      dirs.insert(dir);
    }
    c.files.push_back((dir.empty() ? "" : dir + "/") + rng.pick(kFileNames));
  }
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(c.files.begin(), c.files.end());
  c.files.erase(std::unique(c.files.begin(), c.files.end()), c.files.end());
  // A directory name may have been drawn as a file elsewhere: keep the tree valid.
  std::erase_if(c.files, [&](const std::string& f) { return dirs.count(f) > 0; });
  // The set iterates in sorted order, which keeps the sequence of random draws, and so the case,
  // the same on each run.
  for (const auto& dir : dirs) {
    if (rng.chance(dir.empty() ? 90 : 40)) c.gitignores.push_back({dir, random_ignore_text(rng)});
  }
  if (rng.chance(25)) c.info_exclude = random_ignore_text(rng);
  if (rng.chance(25)) {
    c.global_excludes = random_ignore_text(rng);
    c.global_through_config = rng.chance(50);
  }
  return c;
}

// Hand-picked cases for the rules that random lines reach rarely.
std::vector<IgnoreCase> fixed_cases() {
  // Names recur at several depths so that similar patterns give different results: /a drops only
  // the three files under the top-level a, while a also drops b/a/c.go and doc/a/b.go.
  const std::vector<std::string> tree = {"a/b/c.go", "a/b/d.go", "a/x.go", "b/a/c.go", "c.go",
                                         "doc/a/b.go", "doc/x.go", "foo/bar", "fooX/Y/bar"};
  const std::vector<std::string> texts = {
      "a/\n!a/b/c.go\n",               // no re-include under an excluded parent
      "a/*\n!a/b/\n",                  // re-include a directory before it is excluded
      "/a\n",                          // anchored: only the top-level a
      "a\n",                           // unanchored: every a
      "a/**/c.go\n",                   // ** spans zero or more directories
      "**/a/c.go\n",
      "doc/**\n!doc/x.go\n",
      "*.go\n!c.go\n",
      "b/\n",                          // directory-only: the directory b, not a file b
      "foo**/bar\n",                   // a ** right after a literal head
      "x.go/\n",                       // directory-only against a file
      "[!c]*.go\n",
      "\\a/b/\n",
  };
  std::vector<IgnoreCase> cases;
  for (const auto& t : texts) {
    IgnoreCase c;
    c.files = tree;
    c.gitignores = {{"", t}};
    cases.push_back(c);
  }
  IgnoreCase nested;
  nested.files = tree;
  // Deeper files override shallower ones, and .gitignore overrides info/exclude, which overrides
  // the global file. The top *.go drops all Go files, a brings back a/x.go, and a/b brings back
  // c.go but not d.go. The !c.go in info/exclude is too weak to save the top c.go; foo and bar
  // drop the two bar files. Only a/x.go and a/b/c.go remain.
  nested.gitignores = {{"", "*.go\n"}, {"a", "!x.go\n"}, {"a/b", "!*.go\nd.go\n"}};
  nested.info_exclude = "!c.go\nfoo\n";
  nested.global_excludes = "bar\n";
  cases.push_back(nested);
  return cases;
}

class IgnoreDifferential : public ::testing::Test {
 protected:
  IgnoreDifferential() {
    testing::init_repo(repo_.path());
  }

  void write_case(const IgnoreCase& c) {
    for (const auto& entry : fs::directory_iterator(repo_.path())) {
      // Keeping .git avoids a new init for each case and preserves settings made beforehand, such
      // as core.ignorecase.
      if (entry.path().filename() != ".git") fs::remove_all(entry.path());
    }
    for (const auto& f : c.files) write_file(repo_ / f, "x");
    for (const auto& [dir, text] : c.gitignores) {
      write_file((dir.empty() ? repo_.path() : repo_ / dir) / ".gitignore", text);
    }
    // Written even when empty, so the text of the previous case is replaced.
    write_file(repo_ / ".git/info/exclude", c.info_exclude);
    const fs::path h = home_.home();
    // All three places are cleared because the previous case may have used the other way of naming
    // the global file. Removing a file that does not exist is no error.
    fs::remove(h / ".gitconfig");
    fs::remove(h / ".config/git/ignore");
    fs::remove(h / "global-ignore");
    if (!c.global_excludes.empty()) {
      if (c.global_through_config) {
        write_file(h / ".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
        write_file(h / "global-ignore", c.global_excludes);
      } else {
        write_file(h / ".config/git/ignore", c.global_excludes);
      }
    }
  }

  // The paths git check-ignore reports as ignored.
  std::set<std::string> git_ignored(const std::vector<std::string>& paths) {
    std::string input;
    // Paths are ended by NUL bytes, as -z expects. Without it git would quote unusual names in its
    // output, and they would not compare equal to the generated ones.
    for (const auto& f : paths) input += f + '\0';
    ProcessOptions opts;
    opts.cwd = repo_.path();
    opts.input = input;
    opts.env = std::vector<std::string>{"GIT_CONFIG_NOSYSTEM=1"};
    // Inherited GIT_ variables, such as GIT_DIR, could point git at another repository or
    // configuration, so they are left out.
    for (auto& e : current_environment()) {
      if (!e.starts_with("GIT_")) opts.env->push_back(e);
    }
    const ProcessResult r =
        run_process({"git", "check-ignore", "--no-index", "--stdin", "-z"}, opts);
    // Exit code 1 only means that none of the paths is ignored; higher codes are real errors.
    EXPECT_TRUE(r.started && (r.exit_code == 0 || r.exit_code == 1)) << r.err;
    std::set<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < r.out.size(); ++i) {
      if (r.out[i] == '\0') {
        out.insert(r.out.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

  static std::string describe(const IgnoreCase& c) {
    std::string d;
    for (const auto& [dir, text] : c.gitignores) d += "[" + dir + "/.gitignore]\n" + text;
    if (!c.info_exclude.empty()) d += "[info/exclude]\n" + c.info_exclude;
    if (!c.global_excludes.empty()) d += "[global]\n" + c.global_excludes;
    return d;
  }

  // Compares the walk from `sub` (relative, "" for the top) with git. The
  // walk's root is never itself ignored, so a root git ignores is skipped.
  void check(const IgnoreCase& c, const std::string& sub, int& failures) {
    std::vector<std::string> paths = c.files;
    // The starting directory is put to git along with the files, so one run also tells whether
    // this root has to be skipped.
    if (!sub.empty()) paths.push_back(sub);
    const std::set<std::string> ignored = git_ignored(paths);
    if (!sub.empty() && (ignored.count(sub) || !fs::is_directory(repo_ / sub))) return;
    std::set<std::string> expected;
    // The slash keeps a walk from a from claiming files under ab.
    const std::string prefix = sub.empty() ? "" : sub + "/";
    for (const auto& f : c.files) {
      // Expected paths are cut to the walk's root, so a/b/c.go becomes b/c.go for root a. Only the
      // case's own files are listed, so a walk that returned a .gitignore would count as a
      // mismatch.
      if (!ignored.count(f) && f.starts_with(prefix)) expected.insert(f.substr(prefix.size()));
    }
    std::set<std::string> walked;
    const fs::path root = sub.empty() ? repo_.path() : repo_ / sub;
    for (const auto& f : repo::walk_builder(root).files()) walked.insert(f.relative);
    // The counter rises only on a mismatch, and only the first five are described, which keeps a
    // broad failure readable.
    if (walked != expected && failures++ < 5) {
      std::string diff;
      for (const auto& f : expected) {
        if (!walked.count(f)) diff += "  git keeps, walk drops: " + f + "\n";
      }
      for (const auto& f : walked) {
        if (!expected.count(f)) diff += "  git ignores, walk keeps: " + f + "\n";
      }
      ADD_FAILURE() << "root '" << sub << "'\n" << describe(c) << diff;
    }
  }

  // Declared before repo_, so the isolated home is set up before the repository directory and
  // outlives it.
  IsolatedHome home_;
  TempDir repo_;
};

TEST_F(IgnoreDifferential, FixedCasesAgreeWithGit) {
  int failures = 0;
  for (const auto& c : fixed_cases()) {
    write_case(c);
    check(c, "", failures);
    check(c, "a", failures);
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(IgnoreDifferential, GeneratedCasesAgreeWithGit) {
  // The fixed seed makes each run produce the same 300 cases, so a failure can be reproduced.
  Rng rng(20240611);
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    const IgnoreCase c = random_case(rng);
    write_case(c);
    check(c, "", failures);
    // Every fourth case is also walked from a, where rules from the directories above the root
    // still have to apply.
    if (i % 4 == 0) check(c, "a", failures);
  }
  EXPECT_EQ(failures, 0);
}

// Letters of `text` turned to the other case, each with a chance of one in
// four.
std::string mixed_case(Rng& rng, std::string text) {
  for (char& ch : text) {
    // A random number is drawn only for letters. The casts are needed because passing a negative
    // char to these functions is undefined.
    if (std::isalpha(static_cast<unsigned char>(ch)) && rng.chance(25)) {
      ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch));
    }
  }
  return text;
}

// The case with its ignore texts and its files' own names (not their
// directories, which other files share) in mixed case.
IgnoreCase mix_case(Rng& rng, IgnoreCase c) {
  // Whole texts are mixed, including ranges and class names inside brackets. The directory key
  // stays as it is, so the file still lands in the same directory.
  for (auto& [dir, text] : c.gitignores) text = mixed_case(rng, text);
  c.info_exclude = mixed_case(rng, c.info_exclude);
  c.global_excludes = mixed_case(rng, c.global_excludes);
  std::set<std::string> dirs;
  for (const auto& f : c.files) {
    // Collects each parent: a/b/c.go gives a and a/b.
    for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) {
      dirs.insert(f.substr(0, slash));
    }
  }
  for (auto& f : c.files) {
    const size_t cut = f.rfind('/') + 1;  // 0 without a slash
    f = f.substr(0, cut) + mixed_case(rng, f.substr(cut));
  }
  // Mixing case can upset the order, since capitals sort before small letters, and unique needs
  // equal names side by side.
  std::sort(c.files.begin(), c.files.end());
  c.files.erase(std::unique(c.files.begin(), c.files.end()), c.files.end());
  std::erase_if(c.files, [&](const std::string& f) { return dirs.count(f) > 0; });
  return c;
}

// With core.ignoreCase set, git compares ignore patterns and paths ignoring
// case (`*.PY` ignores lower.py, `Build/` the directory build); the walk
// does the same, and without the setting neither does.
TEST_F(IgnoreDifferential, CasesAgreeWithGitUnderEitherCaseRule) {
  IgnoreCase fixed;
  // With folding only keep.rb survives. Without it *.PY drops UPPER.PY alone, and the other six
  // files stay, because BUILD/, /docs and [f-h]EN.rb match nothing exactly.
  fixed.files = {"lower.py", "UPPER.PY", "Mixed.Py", "keep.rb", "build/out.rb", "Docs/a.md", "src/Gen.rb"};
  fixed.gitignores = {{"", "*.PY\nBUILD/\n/docs\n"}, {"src", "[f-h]EN.rb\n"}};
  Rng rng(20261216);
  int failures = 0;
  for (int i = 0; i < 201; ++i) {
    const bool fold = i % 2 == 0;
    ASSERT_EQ(testing::git_result(repo_.path(), {"config", "core.ignorecase", fold ? "true" : "false"}).exit_code, 0);
    // The first two rounds run the fixed case once under each setting; the remaining 199 use new
    // mixed-case ones.
    const IgnoreCase c = i == 0 || i == 1 ? fixed : mix_case(rng, random_case(rng));
    write_case(c);
    check(c, "", failures);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace ostrel
