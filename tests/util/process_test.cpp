#include "util/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/processes.h"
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

// A child past its time limit is stopped with what it started (its own
// children would hold the pipes open), and says so; one within its limit
// is not touched.
TEST(Process, AChildPastItsTimeLimitIsStoppedWithItsProcessGroup) {
  testing::TempDir dir;
  const auto started = dir / "started";
  testing::make_fifo(started);
  ProcessOptions o;
  o.time_limit = std::chrono::milliseconds(100);
  bool told = false;
  o.on_time_out = [&] { told = true; };
  // What it wrote before it was stopped is kept. The grandchild's pid
  // reaches the test through the FIFO; both then wait for ever.
  RunningProcess running =
      start_process({"sh", "-c", "echo partial; sleep 1000 & echo $! > \"$0\"; wait", started.string()}, o);
  const pid_t grandchild = std::stoi(testing::read_fifo_line(started));
  const ProcessResult r = running.finish();
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(told);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.out, "partial\n");
  EXPECT_TRUE(testing::ends_within(grandchild, std::chrono::seconds(60)));

  o.time_limit = std::chrono::minutes(10);
  told = false;
  const ProcessResult quick = run_process({"sh", "-c", "echo done"}, o);
  EXPECT_TRUE(quick.ok());
  EXPECT_FALSE(quick.timed_out);
  EXPECT_FALSE(told);
  EXPECT_EQ(quick.out, "done\n");
}

// Every child leads a process group of its own, and is killed when the
// thread that started it ends: a program that dies leaves no child behind.
TEST(Process, AChildLeadsItsOwnProcessGroupAndEndsWithItsStarter) {
  // The fifth field of /proc/<pid>/stat is the process group.
  const ProcessResult r = run_process({"sh", "-c", "read -r a b c d e rest < /proc/$$/stat; echo $e $$"});
  ASSERT_TRUE(r.ok()) << r.err;
  std::istringstream lines(r.out);
  long pgid = 0, pid = 0;
  lines >> pgid >> pid;
  EXPECT_EQ(pgid, pid);
  EXPECT_NE(pgid, static_cast<long>(::getpgrp()));

  testing::TempDir dir;
  const auto started = dir / "started";
  testing::make_fifo(started);
  RunningProcess orphan;
  pid_t child = 0;
  std::thread starter([&] {
    orphan = start_process({"sh", "-c", "echo $$ > \"$0\"; exec sleep 1000", started.string()});
    child = std::stoi(testing::read_fifo_line(started));
  });
  starter.join();
  EXPECT_TRUE(testing::ends_within(child, std::chrono::seconds(60)));
  EXPECT_EQ(orphan.finish().exit_code, -1);  // ended by its signal
}

TEST(Process, MissingProgramIsNotStartedWhenStartedLater) {
  const ProcessResult r = start_process({"ostrel-no-such-program-xyz"}).finish();
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.spawn_error, ENOENT);
}

}  // namespace
}  // namespace ostrel
