#include "util/process.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel
