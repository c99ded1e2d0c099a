#include "repo/project_id.h"

#include <gtest/gtest.h>

#include "repo/remote_key.h"
#include "support/git_repo.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using project_id::hash_identity;
using project_id::legacy_normalize_remote_url;
using testing::TempDir;

TEST(ProjectKey, HashOfKindIdentityAndScope) {
  EXPECT_EQ(hash_identity(ProjectIdKind::Path, "/srv/app", ""), "a98ea86bea32dd07");
  // Kind and scope both count, and the separators keep fields apart.
  EXPECT_NE(hash_identity(ProjectIdKind::GitRoot, "/srv/app", ""), "a98ea86bea32dd07");
  EXPECT_NE(hash_identity(ProjectIdKind::Path, "/srv/app", "x"), "a98ea86bea32dd07");
  EXPECT_NE(hash_identity(ProjectIdKind::Path, "a", "b"), hash_identity(ProjectIdKind::Path, "ab", ""));
  EXPECT_EQ(to_text(ProjectIdKind::GitRemote), "git-remote");
}

TEST(ProjectKey, RemoteNormalisation) {
  struct Case {
    const char* url;
    std::optional<std::string> normalized;
    const char* legacy;
  };
  const Case cases[] = {
      {"ssh://git@HostA:22/Team/Repo.git", "hosta/team/repo", "hosta:22/team/repo"},
      {"git@HostA:Team/Repo.git", "hosta/team/repo", "hosta/team/repo"},
      {"https://user:secret@HostA/Team/Repo/", "hosta/team/repo", "hosta/team/repo"},
      {"  https://HostA//Team///Repo.git/  ", "hosta/team/repo", "hosta//team///repo"},
      {"https://[::1]:8080/a/b", "[::1]/a/b", "[::1]:8080/a/b"},
      {"host:path", "host/path", "host:path"},
      {"https://HostA", std::nullopt, "hosta"},
      {"https://HostA/", std::nullopt, "hosta"},
      {"file:///srv/repos/app.git", std::nullopt, "file:///srv/repos/app"},
      {"/srv/repos/app.git", std::nullopt, "/srv/repos/app"},
      {"../relative/app", std::nullopt, "../relative/app"},
      {"", std::nullopt, ""},
      {"https://@/x", std::nullopt, "/x"},
      {"git@host:.git", std::nullopt, "host/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_key::normalize_remote(c.url), c.normalized) << c.url;
    EXPECT_EQ(legacy_normalize_remote_url(c.url), c.legacy) << c.url;
  }
  EXPECT_TRUE(remote_key::has_scheme("git+ssh://h/p"));
  EXPECT_FALSE(remote_key::has_scheme("://h/p"));
  EXPECT_FALSE(remote_key::has_scheme("1ssh://h/p"));
  EXPECT_FALSE(remote_key::has_scheme("git@h:x://y"));
}

TEST(PathScopeTest, CanonicalRootFallsBackToRoot) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const PathScope linked(dir / "link");
  EXPECT_EQ(linked.root, dir / "link");
  EXPECT_EQ(linked.canonical_root, dir / "real");
  const PathScope missing(dir / "missing");
  EXPECT_EQ(missing.canonical_root, dir / "missing");
}

class ProjectIdDerive : public ::testing::Test {
 protected:
  testing::IsolatedHome home_;
  TempDir dir_;

  fs::path repo(const std::string& name, const std::optional<std::string>& origin = std::nullopt) {
    const fs::path p = dir_ / name;
    testing::init_repo(p);
    testing::write_file(p / "README", name);
    testing::commit_all(p);
    if (origin) testing::git(p, {"remote", "add", "origin", *origin});
    return p;
  }
};

TEST_F(ProjectIdDerive, RemoteFormsShareOneKeyAndOnlyTheSshFormHasAPreviousKey) {
  const ProjectId ssh = ProjectId::derive(repo("a", "ssh://git@HostA:22/Team/Repo.git")).value();
  const ProjectId scp = ProjectId::derive(repo("b", "git@HostA:Team/Repo.git")).value();
  const ProjectId https = ProjectId::derive(repo("c", "https://user:pw@HostA/Team/Repo/")).value();
  for (const auto* id : {&ssh, &scp, &https}) {
    EXPECT_EQ(id->kind, ProjectIdKind::GitRemote);
    EXPECT_EQ(id->identity, "hosta/team/repo");
    EXPECT_EQ(id->scope, "");
    EXPECT_EQ(id->key, hash_identity(ProjectIdKind::GitRemote, "hosta/team/repo", ""));
  }
  EXPECT_EQ(ssh.previous_key, hash_identity(ProjectIdKind::GitRemote, "hosta:22/team/repo", ""));
  EXPECT_EQ(scp.previous_key, std::nullopt);
  EXPECT_EQ(https.previous_key, std::nullopt);
}

TEST_F(ProjectIdDerive, SubdirectoryHasItsOwnScopeAndKey) {
  const fs::path top = repo("mono", "git@h:org/mono.git");
  fs::create_directories(top / "services/api");
  const ProjectId at_top = ProjectId::derive(top).value();
  const ProjectId api = ProjectId::derive(top / "services/api").value();
  EXPECT_EQ(api.scope, "services/api");
  EXPECT_EQ(api.key, hash_identity(ProjectIdKind::GitRemote, "h/org/mono", "services/api"));
  EXPECT_NE(api.key, at_top.key);
  EXPECT_EQ(api.path_scope.canonical_root, top / "services/api");
}

TEST_F(ProjectIdDerive, LocalPathRemoteFallsBackToRootCommit) {
  const fs::path p = repo("local", "/srv/repos/app.git");
  const std::string root = testing::git(p, {"rev-list", "--max-parents=0", "HEAD"});
  const ProjectId id = ProjectId::derive(p).value();
  EXPECT_EQ(id.kind, ProjectIdKind::GitRoot);
  EXPECT_EQ(id.identity, root.substr(0, 40));
  // The older scheme hashed the raw remote, so a previous key exists.
  EXPECT_EQ(id.previous_key, hash_identity(ProjectIdKind::GitRemote, "/srv/repos/app", ""));
}

TEST_F(ProjectIdDerive, OverrideIsTrimmedAndBlankCountsAsAbsent) {
  const fs::path p = repo("ov", "git@h:o/r.git");
  testing::git(p, {"config", "tarvik.projectId", "   "});
  testing::git(p, {"config", "vemq.projectId", "  pinned  "});
  ProjectId id = ProjectId::derive(p).value();
  EXPECT_EQ(id.kind, ProjectIdKind::Override);
  EXPECT_EQ(id.identity, "pinned");
  EXPECT_EQ(id.previous_key, hash_identity(ProjectIdKind::GitRemote, "h/o/r", ""));

  testing::git(p, {"config", "tarvik.projectId", "first"});
  EXPECT_EQ(ProjectId::derive(p).value().identity, "first");

  testing::git(p, {"config", "tarvik.projectId", " "});
  testing::git(p, {"config", "vemq.projectId", "\t"});
  id = ProjectId::derive(p).value();
  EXPECT_EQ(id.kind, ProjectIdKind::GitRemote);
  EXPECT_EQ(id.previous_key, std::nullopt);
}

TEST_F(ProjectIdDerive, ConfigTheReaderCannotFollowIsAskedOfGit) {
  // An include makes the file reader give up; git answers instead. The
  // override is asked with --local, which does not follow includes.
  const fs::path p = repo("inc");
  testing::write_file(dir_ / "extra.cfg",
                      "[remote \"origin\"]\n\turl = git@h:o/r.git\n[tarvik]\n\tprojectId = included\n");
  testing::git(p, {"config", "include.path", (dir_ / "extra.cfg").string()});
  const ProjectId id = ProjectId::derive(p).value();
  EXPECT_EQ(id.kind, ProjectIdKind::GitRemote);
  EXPECT_EQ(id.identity, "h/o/r");
}

TEST_F(ProjectIdDerive, TwoRootCommitsAreSortedAndJoined) {
  const fs::path p = repo("roots");
  const std::string first = testing::git(p, {"rev-parse", "HEAD"}).substr(0, 40);
  testing::git(p, {"checkout", "-q", "--orphan", "other"});
  testing::write_file(p / "OTHER", "x");
  const std::string second = testing::commit_all(p, "other root");
  testing::git(p, {"checkout", "-q", "main"});
  testing::git(p, {"merge", "-q", "--allow-unrelated-histories", "-m", "merge", "other"});
  const ProjectId id = ProjectId::derive(p).value();
  EXPECT_EQ(id.kind, ProjectIdKind::GitRoot);
  EXPECT_EQ(id.identity, std::min(first, second) + "," + std::max(first, second));
  EXPECT_EQ(id.previous_key, std::nullopt);
}

TEST_F(ProjectIdDerive, RepositoryWithoutCommitsUsesThePathWithItsScope) {
  const fs::path p = dir_ / "empty";
  testing::init_repo(p);
  fs::create_directories(p / "sub");
  const ProjectId id = ProjectId::derive(p / "sub").value();
  EXPECT_EQ(id.kind, ProjectIdKind::Path);
  EXPECT_EQ(id.identity, (p / "sub").string());
  EXPECT_EQ(id.scope, "sub");
  EXPECT_EQ(id.previous_key, std::nullopt);
}

TEST_F(ProjectIdDerive, OutsideARepositoryIsThePath) {
  fs::create_directories(dir_ / "plain/x");
  fs::create_directory_symlink(dir_ / "plain", dir_ / "alias");
  const ProjectId id = ProjectId::derive(dir_ / "alias/x/..").value();
  EXPECT_EQ(id.kind, ProjectIdKind::Path);
  EXPECT_EQ(id.identity, (dir_ / "plain").string());
  EXPECT_EQ(id.scope, "");
  EXPECT_EQ(id.previous_key, std::nullopt);
  EXPECT_EQ(id.path_scope.root, dir_ / "plain");

  const auto missing = ProjectId::derive(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace ostrel
