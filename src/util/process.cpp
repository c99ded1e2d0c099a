#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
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

// Pumps input into the child and both outputs out of it until all close.
void pump(Fd& in, const std::string& input, Fd& out, Fd& err, ProcessResult& result) {
  size_t written = 0;
  if (in.get() >= 0 && input.empty()) in.reset();
  std::array<char, 65536> buf;
  while (out.get() >= 0 || err.get() >= 0 || in.get() >= 0) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (out.get() >= 0) fds[n++] = {out.get(), POLLIN, 0};
    if (err.get() >= 0) fds[n++] = {err.get(), POLLIN, 0};
    if (in.get() >= 0) fds[n++] = {in.get(), POLLOUT, 0};
    if (::poll(fds.data(), n, -1) < 0) {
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

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) return running;
  if (options.input) {
    // Our end never blocks: a child that answers while it reads must be
    // read from between writes, or both would wait on a full pipe.
    if (!make_pipe(in_r, in_w) || ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK) != 0) return running;
  } else {
    in_r.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in_r.get() < 0) return running;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }

  auto args = c_strings(argv);
  std::vector<std::string> env_copy = options.env ? *options.env : std::vector<std::string>{};
  auto envp = c_strings(env_copy);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                                options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    running.result_.spawn_error = rc;
    return running;
  }
  running.result_.started = true;
  running.pid_ = pid;
  running.in_ = in_w.release();
  running.out_ = out_r.release();
  running.err_ = err_r.release();
  if (options.input) running.input_ = *options.input;
  return running;
}

RunningProcess::RunningProcess(RunningProcess&& other) noexcept { *this = std::move(other); }

RunningProcess& RunningProcess::operator=(RunningProcess&& other) noexcept {
  if (this == &other) return *this;
  if (pid_ >= 0) finish();
  result_ = std::move(other.result_);
  input_ = std::move(other.input_);
  pid_ = std::exchange(other.pid_, -1);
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
  pump(in, input_, out, err, result);
  const timespec zero{0, 0};
  while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  input_.clear();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return start_process(argv, options).finish();
}

}  // namespace ostrel
