#include "util/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace ostrel {
namespace {

TEST(Process, CapturesBothStreamsAndExitCode) {
  auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST(Process, DrainsLargeOutputOnBothPipes) {
  // Far more than a pipe buffer on each stream at once.
  auto r = run_process({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Process, FeedsInputAndDefaultsToNullInput) {
  ProcessOptions o;
  o.input = "hello";
  EXPECT_EQ(run_process({"cat"}, o).out, "hello");
  EXPECT_EQ(run_process({"cat"}).out, "");
  // A child that ignores its input does not take us down with SIGPIPE.
  o.input = std::string(1 << 20, 'x');
  EXPECT_TRUE(run_process({"true"}, o).ok());
}

TEST(Process, EnvironmentAndDirectoryAreTheCallers) {
  ProcessOptions o;
  o.env = std::vector<std::string>{"ONLY=1", "PATH=/usr/bin:/bin"};
  o.cwd = "/";
  auto r = run_process({"sh", "-c", "echo $ONLY $HOME; pwd"}, o);
  EXPECT_EQ(r.out, "1\n/\n");
}

TEST(Process, MissingProgramIsNotStarted) {
  auto r = run_process({"ostrel-no-such-program-xyz"});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.ok());
}

// The writer of a FIFO blocks until its reader opens it: both children
// finish only because the second starts while the first still runs.
TEST(Process, StartedChildrenRunTogetherAndAreReadLater) {
  testing::TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RunningProcess writer = start_process({"sh", "-c", "echo through > \"$0\"; echo wrote", fifo});
  RunningProcess reader = start_process({"cat", fifo});
  const ProcessResult wrote = writer.finish();
  const ProcessResult read = reader.finish();
  EXPECT_TRUE(wrote.ok());
  EXPECT_EQ(wrote.out, "wrote\n");
  EXPECT_EQ(read.out, "through\n");
  // Once finished, there is nothing left to report.
  EXPECT_FALSE(writer.finish().started);
}

TEST(Process, AChildNeverFinishedIsWaitedForWhenDropped) {
  testing::TempDir dir;
  const std::filesystem::path marker = dir / "done";
  {
    RunningProcess moved;
    {
      RunningProcess running = start_process({"sh", "-c", "cat; touch \"$0\"", marker.string()},
                                             ProcessOptions{{}, std::nullopt, std::string(1 << 20, 'x')});
      moved = std::move(running);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));  // fed only when finished or dropped
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(Process, MissingProgramIsNotStartedWhenStartedLater) {
  const ProcessResult r = start_process({"ostrel-no-such-program-xyz"}).finish();
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.spawn_error, ENOENT);
}

}  // namespace
}  // namespace ostrel
