/*
 * Takes the history miner stage by stage, mostly without git. Hand-built log text goes through
 * parse_log, hand-made RawCommit lists go through detail::commit_records, and the helpers for
 * bots, subjects, times, options and log arguments are checked on their own. Commit lists run
 * newest first, and rename following depends on that order. The last test runs real git in a
 * temporary repository, to see which mailmap names the authors.
 */
#include "history/mining.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "history/counting.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace ostrel::history {
namespace {

using namespace std::string_literals;

// One header token as git prints it with the mining format.
std::string header(const std::string& sha, const std::string& time, const std::string& name = "Ann",
                   const std::string& email = "ann@x.org", const std::string& subject = "s") {
  // The closing NUL is appended as a char, because a "\0" literal would be taken as an empty
  // string and add nothing.
  return "\x01" + sha + "\x1f" + time + "\x1f" + name + "\x1f" + email + "\x1f" + subject + '\0';
}

std::string nul(const std::string& token) { return token + '\0'; }

TEST(ParseLog, ReadsHeadersAndNameStatusAsGitPrintsThem) {
  // The first status after a header carries a line break, as in "\nR100", and later ones do not.
  // R100 takes two path tokens, old then new, and A takes one, so c2 ends up with two changes from
  // five tokens.
  const std::string out = header("c2", "200", "Bo", "bo@x", "two") + nul("\nR100") + nul("a") + nul("b") +
                          nul("A") + nul("c") + header("c1", "100") + nul("\nM") + nul("a");
  const auto commits = parse_log(out);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].sha, "c2");
  EXPECT_EQ(commits[0].time, 200);
  EXPECT_EQ(commits[0].author_name, "Bo");
  EXPECT_EQ(commits[0].subject, "two");
  ASSERT_EQ(commits[0].changes.size(), 2u);
  EXPECT_EQ(commits[0].changes[0].status, "R100");
  EXPECT_EQ(commits[0].changes[0].path, "b");
  EXPECT_EQ(commits[0].changes[0].previous, "a");
  EXPECT_EQ(commits[0].changes[1].path, "c");
  ASSERT_EQ(commits[1].changes.size(), 1u);
}

TEST(ParseLog, AFileNameNeverForgesACommitAndKeepsItsLineBreaks) {
  // Paths are claimed by position: status A takes the next token whatever it holds, so this one
  // stays a path although it opens with \x01 like a header. The literal is split because a hex
  // escape swallows following hex digits, and "\x01deadbeef" would be one escape.
  const std::string forged = "\x01" "deadbeef\x1f" "5\x1f" "Evil\x1f" "e@x\x1f" "forged";
  const std::string out = header("c1", "100") + nul("\nA") + nul(forged) + nul("M") + nul("\nnewline-name") +
                          nul("R090") + nul("\r\nold") + nul("\x01new");
  const auto commits = parse_log(out);
  ASSERT_EQ(commits.size(), 1u);
  ASSERT_EQ(commits[0].changes.size(), 3u);
  EXPECT_EQ(commits[0].changes[0].path, forged);
  EXPECT_EQ(commits[0].changes[1].path, "\nnewline-name");
  EXPECT_EQ(commits[0].changes[2].previous, "\r\nold");
  EXPECT_EQ(commits[0].changes[2].path, "\x01new");
}

TEST(ParseLog, SkipsWhatItCannotReadWithoutFailing) {
  // The first M and its path precede any header and are dropped. Q is an unknown status skipped
  // alone, so the M after it still claims "kept". The time of c3 is the int64 maximum with a digit
  // added, and c2 stops after three of its five fields.
  const std::string out = nul("M") + nul("before-any-header") + header("c1", "x12") + nul("Q") + nul("M") +
                          nul("kept") + header("c3", std::to_string(std::numeric_limits<int64_t>::max()) + "0") +
                          "\x01" "c2\x1f" "+7\x1f" "Only" + '\0' + nul("R100") + nul("dangling");
  const auto commits = parse_log(out);
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0].time, 0);
  ASSERT_EQ(commits[0].changes.size(), 1u);
  EXPECT_EQ(commits[0].changes[0].path, "kept");
  EXPECT_EQ(commits[1].time, 0);  // overflow
  EXPECT_EQ(commits[2].time, 7);
  EXPECT_EQ(commits[2].author_name, "Only");
  EXPECT_EQ(commits[2].author_email, "");
  EXPECT_EQ(commits[2].subject, "");
  EXPECT_TRUE(commits[2].changes.empty());  // the rename's second path never came
}

TEST(ParseLog, TimesAndSubjectsKeepTheirSeparators) {
  // The time is trimmed and may carry one sign, while the subject, as the last field, takes the
  // rest of the token with any \x1f in it. A bare sign or a double one reads as 0.
  const auto commits = parse_log(header("c", " -42 ", "n", "e", "a\x1f" "b"));
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].time, -42);
  EXPECT_EQ(commits[0].subject, "a\x1f" "b");
  EXPECT_EQ(parse_log(header("c", "+"))[0].time, 0);
  EXPECT_EQ(parse_log(header("c", "+-5"))[0].time, 0);
}

// Each FileChange is status, path, previous, so {"R100", "b", "a"} means a became b. The shared
// sha does no harm here, since these tests compare paths, renames and the bulk flag.
RawCommit raw(std::vector<FileChange> changes) {
  RawCommit c;
  c.sha = "s";
  c.changes = std::move(changes);
  return c;
}

TEST(CommitRecords, RenamesFollowToTodaysNameThroughChains) {
  std::map<std::string, std::string> renames;
  // Newest first: a -> b, then an edit of a, then c -> a.
  auto records = detail::commit_records(
      {raw({{"R100", "b", "a"}}), raw({{"M", "a", {}}}), raw({{"R100", "a", "c"}}), raw({{"M", "c", {}}})}, 50,
      renames);
  EXPECT_EQ(records[0].paths, std::vector<std::string>{"b"});
  EXPECT_EQ(records[1].paths, std::vector<std::string>{"b"});
  EXPECT_EQ(records[2].paths, std::vector<std::string>{"b"});
  EXPECT_EQ(records[3].paths, std::vector<std::string>{"b"});
  // The map is flat: when c -> a is met, a already leads to b, so c is stored as b and one lookup
  // gives today's name.
  EXPECT_EQ(renames, (std::map<std::string, std::string>{{"a", "b"}, {"c", "b"}}));
}

TEST(CommitRecords, ARenameBackAndForthNeverMapsANameToItself) {
  std::map<std::string, std::string> renames;
  // Newest first: b -> a, older a -> b, oldest an edit of a.
  auto records = detail::commit_records(
      {raw({{"R100", "a", "b"}}), raw({{"R100", "b", "a"}}), raw({{"M", "a", {}}})}, 50, renames);
  // The older a -> b resolves its new name b to a, which would give a -> a. That entry must be
  // left out, or a lookup that follows the map would never end.
  for (const auto& [from, to] : renames) EXPECT_NE(from, to);
  EXPECT_EQ(renames, (std::map<std::string, std::string>{{"b", "a"}}));
  EXPECT_EQ(records[2].paths, std::vector<std::string>{"a"});
}

TEST(CommitRecords, CopiesDuplicatesAndBulk) {
  std::map<std::string, std::string> renames;
  // A copy counts its destination alone and records no rename, because the source still exists
  // under its own name. The repeated z counts once; counted twice it would make 3 paths and pass
  // the threshold of 2.
  auto records = detail::commit_records({raw({{"C075", "dst", "src"}, {"M", "z", {}}, {"M", "z", {}}})}, 2, renames);
  EXPECT_EQ(records[0].paths, (std::vector<std::string>{"dst", "z"}));
  EXPECT_TRUE(renames.empty());
  EXPECT_FALSE(records[0].bulk);  // 2 paths, threshold 2

  std::vector<FileChange> many;
  for (int i = 0; i < 51; ++i) many.push_back({"M", "f" + std::to_string(i), {}});
  auto fifty_one = detail::commit_records({raw(many)}, 50, renames);
  EXPECT_TRUE(fifty_one[0].bulk);
  many.pop_back();
  EXPECT_FALSE(detail::commit_records({raw(many)}, 50, renames)[0].bulk);
  // A threshold of 0 turns the bulk rule off, rather than marking each commit that has a path.
  EXPECT_FALSE(detail::commit_records({raw(many)}, 0, renames)[0].bulk);
}

TEST(BotRules, MatchInOrderOnNameAndLocalPartOnly) {
  // The id is that of the first rule to hold: "snyk-bot" would also fit the local-part rule, but
  // the known list comes before it. Case and outer spaces are ignored, the domain is not looked
  // at, and "robot" does not match because its "bot" is not set apart by a separator.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Dependabot[bot]", "someone@x.org", "github_app_suffix"},
      {"Ci", "49699333+renovate[bot]@users.noreply.github.com", "github_app_email"},
      {"  GitHub-Actions ", "a@x.org", "known_automation"},
      {"Ann", "snyk-bot@x.org", "known_automation"},
      {"Ann", "ci-bot@x.org", "bot_local_part"},
      {"Ann", " BOT@x.org", "bot_local_part"},
      {"Ann", "ann@dependabot.com", ""},
      {"Robot Ann", "robot@x.org", ""},
  };
  for (const auto& [name, email, id] : cases) {
    const BotRule* rule = bot_rule_for(name, email);
    EXPECT_EQ(rule ? std::string(rule->id) : "", id) << name << " " << email;
  }
}

TEST(SanitizeSubject, DropsControlsKeeps160CharactersAndTrims) {
  // Control characters are removed, not turned into spaces, so the words on either side of the tab
  // join up.
  EXPECT_EQ(sanitize_subject("  fix\tbug\n"), "fixbug");
  EXPECT_EQ(sanitize_subject(std::string(300, 'x')), std::string(160, 'x'));
  // The limit counts characters: a cut at 160 bytes would keep just 80 of these.
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  EXPECT_EQ(sanitize_subject(accented).size(), 320u);  // 160 characters of two bytes
  EXPECT_EQ(sanitize_subject("a\xc2\x85" "b"), "ab");   // U+0085 is a control
}

TEST(TimeFormats, UtcInstantsAndDatesIncludingBeforeTheEpoch) {
  EXPECT_EQ(iso_instant(1709294400), "2024-03-01T12:00:00Z");
  EXPECT_EQ(iso_date(1709294400), "2024-03-01");
  // Instants before 1970 must round down to the earlier day; division that truncates toward zero
  // would put -1 on 1970-01-01.
  EXPECT_EQ(iso_instant(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(iso_date(-86400), "1969-12-31");
  EXPECT_EQ(iso_date(std::numeric_limits<int64_t>::max()), "unknown");
  EXPECT_EQ(iso_instant(std::numeric_limits<int64_t>::min()), "unknown");
}

TEST(Options, EffectiveValuesAreBounded) {
  // Values with no meaning as a half-life fall back to the default of 90, while a finite one that
  // is too large is cut to the ceiling, 5000 to 3650.
  for (double bad : {-1.0, 0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(HistoryOptions{.half_life_days = bad}.effective().half_life_days, 90.0);
  }
  EXPECT_EQ(HistoryOptions{.half_life_days = 5000}.effective().half_life_days, 3650.0);
  // Zero asks for the ceiling of 20000 commits, not for none.
  EXPECT_EQ(HistoryOptions{.max_commits = 0}.effective().max_commits, 20000u);
  EXPECT_EQ(HistoryOptions{.max_commits = 50000}.effective().max_commits, 20000u);
  EXPECT_EQ(HistoryOptions{.max_commits = 7}.effective().max_commits, 7u);
  EXPECT_EQ(HistoryOptions{.window_days = 10000}.effective().window_days, 3650u);
}

TEST(LogArgs, TheWindowStartIsADateGitReads) {
  const HistoryOptions opts{.max_commits = 30, .window_days = 10};
  const auto args = log_args(opts, 1709294400, true);
  EXPECT_EQ(args.front(), "log");
  EXPECT_NE(std::find(args.begin(), args.end(), "-n30"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--no-textconv"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--no-ext-diff"), args.end());
  // Ten days before 2024-03-01T12:00:00Z, across the leap day, with the time of day kept.
  EXPECT_EQ(args.back(), "--since=2024-02-20T12:00:00Z");
  EXPECT_EQ(args[args.size() - 3], "--name-status");
  // A clock before the epoch (read as 0) still gives a date, never "unknown".
  EXPECT_EQ(log_args(opts, 0, false).back(), "--since=1970-01-01T00:00:00Z");
  // A window of 0 days means the whole history, so no start is passed and the commit limit becomes
  // the last argument.
  HistoryOptions whole = opts;
  whole.window_days = 0;
  const auto no_window = log_args(whole, 1709294400, false);
  EXPECT_TRUE(std::none_of(no_window.begin(), no_window.end(),
                           [](const std::string& a) { return a.rfind("--since", 0) == 0; }));
  EXPECT_EQ(no_window.back(), "-n30");
}

// The author names git log prints go through the tree's own .mailmap only:
// a mailmap file or blob that the repository's configuration names (which
// may lie anywhere, /etc/passwd included) is never read.
TEST(RunLog, OnlyTheTreesOwnMailmapNamesAuthors) {
  namespace t = ostrel::testing;
  t::IsolatedHome home;
  t::TempDir repo;
  t::TempDir outside;
  const auto& dir = repo.path();
  t::init_repo(dir);
  t::write_file(outside / "mailmap", "Outside Name <ann@x.org>\n");
  t::write_file(dir / ".mailmap", "Tree Name <bob@x.org>\n");
  t::write_file(dir / "blob.mailmap", "Blob Name <cat@x.org>\n");
  // The stamps lie a minute apart, so the log order is fixed: Cat, Bob, Ann.
  t::commit_all_at(dir, "one", {1709294400, "Ann", "ann@x.org"});
  t::commit_all_at(dir, "two", {1709294460, "Bob", "bob@x.org"});
  t::commit_all_at(dir, "three", {1709294520, "Cat", "cat@x.org"});
  // Both settings must really take effect, or the final checks would pass for the wrong reason;
  // the plain git log below proves that they do.
  t::git(dir, {"config", "mailmap.file", (outside / "mailmap").string()});
  t::git(dir, {"config", "mailmap.blob", "HEAD:blob.mailmap"});
  // The repository as configured does send git to all three.
  EXPECT_EQ(t::git(dir, {"log", "--format=%aN"}), "Blob Name\nTree Name\nOutside Name\n");

  HistoryOptions whole;
  whole.window_days = 0;
  const auto commits = run_log(dir, log_args(whole, 1709294600, false));
  ASSERT_TRUE(commits) << commits.error().message;
  ASSERT_EQ(commits->size(), 3u);
  EXPECT_EQ((*commits)[0].author_name, "Cat");        // not the configured blob
  EXPECT_EQ((*commits)[1].author_name, "Tree Name");  // the tree's own .mailmap
  EXPECT_EQ((*commits)[2].author_name, "Ann");        // not the configured file
}

}  // namespace
}  // namespace ostrel::history
