#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <utility>

extern char** environ;

namespace ostrel {

namespace {

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Pumps input into the child and both outputs out of it until all close,
// or until `deadline` passes: then false.
bool pump(Fd& in, const std::string& input, Fd& out, Fd& err, ProcessResult& result,
          const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  size_t written = 0;
  if (in.get() >= 0 && input.empty()) in.reset();
  std::array<char, 65536> buf;
  while (out.get() >= 0 || err.get() >= 0 || in.get() >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (out.get() >= 0) fds[n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[n++] = {err.get(), POLLIN, 0};
    if (in.get() >= 0) fds[n++] = {in.get(), POLLOUT, 0};
    int wait_ms = -1;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    if (::poll(fds.data(), n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.get()) {
        const ssize_t w = ::write(in.get(), input.data() + written, input.size() - written);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
          in.reset();
          continue;
        }
        written += static_cast<size_t>(w);
        if (written == input.size()) in.reset();
        continue;
      }
      Fd& src = fds[i].fd == out.get() ? out : err;
      std::string& dst = fds[i].fd == out.get() ? result.out : result.err;
      const ssize_t r = ::read(src.get(), buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        src.reset();
      } else {
        dst.append(buf.data(), static_cast<size_t>(r));
      }
    }
  }
  return true;
}

// What `from` holds unread right now, appended to `to` (a child that was
// stopped leaves what it wrote before in the pipe).
void drain_available(Fd& from, std::string& to) {
  if (from.get() < 0 || ::fcntl(from.get(), F_SETFL, O_NONBLOCK) != 0) return;
  std::array<char, 65536> buf;
  while (true) {
    const ssize_t r = ::read(from.get(), buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    to.append(buf.data(), static_cast<size_t>(r));
  }
}

// The file `program` names: itself when it holds a "/", else the first
// executable file of that name in a directory of PATH (as execvp looks,
// "/bin:/usr/bin" without PATH). None with the errno of the search.
std::optional<std::string> find_program(const std::string& program, int& error) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  error = ENOENT;
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      error = EACCES;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// What the child needs between its start and the new program, prepared
// by the parent: after vfork the child shares the parent's memory and may
// only make system calls.
struct Launch {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: the parent's
  int in, out, err;
  int report;  // where a failure's errno is written (close-on-exec)
  pid_t parent;
  const sigset_t* mask;  // the parent thread's, restored before the new program
};

// The child side: a process group of its own, killed when the starting
// thread ends, the three streams in place, the new program. A failure
// writes its errno to `report` and exits 127.
[[noreturn]] void become_child(const Launch& l) {
  // A handler of the parent must not run here, in memory the parent shares.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) {
      continue;
    }
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    ::sigaction(sig, &action, nullptr);
  }
  int error = 0;
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != l.parent) ::_exit(127);  // the parent is gone
  const int targets[] = {0, 1, 2};
  int sources[] = {l.in, l.out, l.err};
  // A source among 0-2 would be overwritten by another's dup2: move it up.
  for (int& fd : sources) {
    if (fd < 3) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  for (int i = 0; i < 3; ++i) {
    if (sources[i] < 0 || ::dup2(sources[i], targets[i]) < 0) error = errno;
  }
  if (error == 0 && l.cwd != nullptr && ::chdir(l.cwd) != 0) error = errno;
  if (error == 0) {
    ::pthread_sigmask(SIG_SETMASK, l.mask, nullptr);
    ::execve(l.program, l.argv, l.envp);
    error = errno;
  }
  while (::write(l.report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Starts the child of `l` with every signal blocked around vfork (so none
// reaches the child before it has dropped the parent's handlers); its pid,
// or -1 with errno set.
pid_t launch(Launch& l) {
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  l.mask = &old;
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(l);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return pid;
}

// Whether the child `pid` has ended by `deadline` (it may close its
// outputs and go on running); true when its end cannot be watched (no
// pidfd), and then the caller's wait has no bound.
bool ends_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  const Fd watched(fd);
  while (true) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    pollfd end{watched.get(), POLLIN, 0};
    const int ready = ::poll(&end, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
  }
}

// The errno a child reported before its new program ran; 0 when the
// program runs (the report pipe closed on exec).
int launch_failure(Fd& report) {
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

RunningProcess start_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  RunningProcess running;
  if (argv.empty()) return running;
  int not_found = 0;
  const auto program = find_program(argv[0], not_found);
  if (!program) {
    running.result_.spawn_error = not_found;
    return running;
  }

  Fd out_r, out_w, err_r, err_w, in_r, in_w, report_r, report_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || !make_pipe(report_r, report_w)) return running;
  if (options.input) {
    // Our end never blocks: a child that answers while it reads must be
    // read from between writes, or both would wait on a full pipe.
    if (!make_pipe(in_r, in_w) || ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK) != 0) return running;
  } else {
    in_r.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in_r.get() < 0) return running;
  }

  auto args = c_strings(argv);
  std::vector<std::string> env_copy = options.env ? *options.env : std::vector<std::string>{};
  auto envp = c_strings(env_copy);
  Launch l{program->c_str(), args.data(), options.env ? envp.data() : environ,
           options.cwd.empty() ? nullptr : options.cwd.c_str(), in_r.get(), out_w.get(), err_w.get(),
           report_w.get(), ::getpid(), nullptr};
  const pid_t pid = launch(l);
  if (pid < 0) {
    running.result_.spawn_error = errno;
    return running;
  }
  report_w.reset();
  if (const int failed = launch_failure(report_r); failed != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    running.result_.spawn_error = failed;
    return running;
  }
  running.result_.started = true;
  running.pid_ = pid;
  running.in_ = in_w.release();
  running.out_ = out_r.release();
  running.err_ = err_r.release();
  if (options.input) running.input_ = *options.input;
  if (options.time_limit) running.deadline_ = std::chrono::steady_clock::now() + *options.time_limit;
  running.on_time_out_ = options.on_time_out;
  running.on_finish_ = options.on_finish;
  return running;
}

RunningProcess::RunningProcess(RunningProcess&& other) noexcept { *this = std::move(other); }

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
  if (this == &other) return *this;
  if (pid_ >= 0) finish();
  result_ = std::move(other.result_);
  input_ = std::move(other.input_);
  pid_ = std::exchange(other.pid_, -1);
  deadline_ = std::exchange(other.deadline_, std::nullopt);
  on_time_out_ = std::exchange(other.on_time_out_, nullptr);
  on_finish_ = std::exchange(other.on_finish_, nullptr);
  in_ = std::exchange(other.in_, -1);
  out_ = std::exchange(other.out_, -1);
  err_ = std::exchange(other.err_, -1);
  return *this;
}

RunningProcess::~RunningProcess() {
  if (pid_ >= 0) finish();
}

ProcessResult RunningProcess::finish() {
  ProcessResult result = std::exchange(result_, ProcessResult{});
  Fd in(std::exchange(in_, -1)), out(std::exchange(out_, -1)), err(std::exchange(err_, -1));
  const pid_t pid = std::exchange(pid_, -1);
  if (pid < 0) return result;
  // A child that exits without reading its input must not end us with
  // SIGPIPE: block it on this thread only while we feed the child, then
  // discard what our writes raised.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  const bool within_limit = pump(in, input_, out, err, result, deadline_) && (!deadline_ || ends_by(pid, *deadline_));
  if (!within_limit) {
    // The whole group: a child's own children would keep the pipes open.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    result.timed_out = true;
    drain_available(out, result.out);
    drain_available(err, result.err);
  }
  const timespec zero{0, 0};
  while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  input_.clear();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) && !result.timed_out ? WEXITSTATUS(status) : -1;
  deadline_.reset();
  if (result.timed_out && on_time_out_) on_time_out_();
  on_time_out_ = nullptr;
  if (on_finish_) std::exchange(on_finish_, nullptr)();
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return start_process(argv, options).finish();
}

}  // namespace ostrel
