// Runs a child process to completion with its output captured. Standard
// output and standard error are drained together, so a chatty child never
// blocks on a full pipe. Every child ends with the thread that started it
// (a parent-death signal: a program killed by `timeout` or a signal leaves
// none behind) and leads a process group of its own, so that a child
// stopped at its time limit is stopped with whatever it started.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

struct ProcessOptions {
  // Working directory of the child; the parent's when empty.
  std::filesystem::path cwd;
  // The child's whole environment as "NAME=value"; the parent's when absent.
  std::optional<std::vector<std::string>> env;
  // Bytes written to the child's standard input; the null device when absent.
  std::optional<std::string> input;
  // The longest the child may run, counted from its start. Past it the
  // child's process group is killed (SIGKILL) and the result says
  // `timed_out`, with what the child wrote until then. None: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // Called (on the finishing thread) when the child is stopped at its time
  // limit, so that whoever started it can tell what was stopped.
  std::function<void()> on_time_out;
  // Called (on the finishing thread) once a started child has been waited
  // for, stopped or not, so that whoever started it can count how long it
  // was waited on.
  std::function<void()> on_finish;
};

struct ProcessResult {
  bool started = false;   // false: the program could not be spawned
  int spawn_error = 0;    // the errno of a failed spawn; 0 when unknown or started
  int exit_code = -1;     // -1 when the child was ended by a signal
  std::string out;
  std::string err;
  bool timed_out = false;  // stopped at its time limit (exit_code is then -1)

  bool ok() const { return started && exit_code == 0; }
};

// A child that has been started and whose output is read by `finish`, so
// that the caller can do other work (or start other children) meanwhile.
// A child never finished is finished on destruction: it is always waited
// for, never left behind. The child is killed when the thread that started
// it ends: finish it on that thread (or one that outlives it).
class RunningProcess {
 public:
  RunningProcess() = default;
  RunningProcess(RunningProcess&& other) noexcept;
  RunningProcess& operator=(RunningProcess&& other) noexcept;
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  ~RunningProcess();

  // Feeds the input, reads both outputs to their end and waits for the
  // child; once only (later calls return an empty, not-started result).
  ProcessResult finish();

 private:
  friend RunningProcess start_process(const std::vector<std::string>& argv, const ProcessOptions& options);

  ProcessResult result_;  // started / spawn_error until finished
  int pid_ = -1;          // -1 when there is no child to wait for; it leads its process group
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<void()> on_time_out_;
  std::function<void()> on_finish_;
};

// argv[0] is looked up on this process's PATH when it holds no "/". A child
// that cannot be started gives a result with `started` false at `finish`.
RunningProcess start_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// start_process(...).finish().
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The current process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace ostrel
