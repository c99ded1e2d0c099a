#include "repo/git_cmd.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "repo/git_facts.h"
#include "repo/walk.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

const std::vector<std::string>& git_fixed_prefix() {
  static const std::vector<std::string> prefix = {
      "git",
      "-c", "core.fsmonitor=",
      "-c", "core.hooksPath=/dev/null",
      "-c", "core.pager=cat",
      "-c", "core.sshCommand=",
      "-c", "core.gitProxy=",
      "-c", "core.alternateRefsCommand=",
      "-c", "core.askPass=",
      "-c", "credential.helper=",
      "-c", "diff.external=",
      // Only the tree's own .mailmap maps author names: a configured file
      // or blob could point anywhere, outside the repository included.
      "-c", "mailmap.file=",
      "-c", "mailmap.blob=",
      "-c", "protocol.ext.allow=never",
      "--no-optional-locks",
  };
  return prefix;
}

namespace {

// GIT_DIR, GIT_CONFIG_PARAMETERS and the like would redirect or reconfigure
// the child; GIT_EXEC_PATH only says where git's own helpers live.
bool is_stripped_name(std::string_view name) {
  return name.size() >= 4 && name.substr(0, 4) == "GIT_" && name != "GIT_EXEC_PATH" &&
         text::is_valid_utf8(name);
}

}  // namespace

std::vector<std::string> git_environment(const std::vector<std::string>& parent) {
  std::vector<std::string> env;
  env.reserve(parent.size() + 1);
  for (const auto& entry : parent) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (!is_stripped_name(name)) env.push_back(entry);
  }
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  return env;
}

namespace {

std::atomic<int64_t> limit_override_ms{-1};
std::atomic<int64_t> wait_override_ms{-1};
thread_local std::shared_ptr<GitWait> thread_wait;
thread_local std::optional<std::string> thread_refusal;
std::atomic<uint64_t> runs_started{0};
std::atomic<uint64_t> refused_runs{0};

// The time-outs not yet taken, bounded: a server that never asks keeps
// the latest few and a count.
struct TimeOuts {
  static constexpr size_t kKept = 16;
  std::mutex mutex;
  std::deque<std::string> latest;
  uint64_t dropped = 0;

  // A message kept already is not kept twice.
  void add(std::string message) {
    std::lock_guard lock(mutex);
    if (std::find(latest.begin(), latest.end(), message) != latest.end()) return;
    latest.push_back(std::move(message));
    if (latest.size() > kKept) {
      latest.pop_front();
      ++dropped;
    }
  }
};

TimeOuts& time_outs() {
  static TimeOuts kept;
  return kept;
}

// "120 s", or "250 ms" for a limit of no whole seconds.
std::string amount_of(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Remembers, for this thread, why its latest command was not started, and
// tells the list of time-outs once.
void refuse(std::string message) {
  refused_runs.fetch_add(1, std::memory_order_relaxed);
  thread_refusal = message;
  time_outs().add(std::move(message));
}

// The first argument after the fixed words and any "-c" settings.
std::string_view subcommand(const std::vector<std::string>& argv) {
  for (size_t i = git_fixed_prefix().size(); i < argv.size(); ++i) {
    if (argv[i] == "-c") {
      ++i;
      continue;
    }
    if (!argv[i].starts_with("-")) return argv[i];
  }
  return "";
}

// The files of a git directory git reads as it starts or answers the
// questions asked of it (its HEAD, configuration, index, references).
constexpr std::string_view kGitOwnFiles[] = {"HEAD",         "config",        "config.worktree", "commondir",
                                             "index",        "packed-refs",   "shallow",         "info/exclude",
                                             "info/grafts",  "info/attributes", "objects/info/alternates",
                                             "objects/info/commit-graph",
                                             "objects/info/commit-graphs/commit-graph-chain"};

// The directories of the object store whose every entry git may open to
// read an object: the packs and their indexes, the split commit graph's
// files, and the 256 folders of loose objects.
std::vector<std::string> object_store_dirs() {
  std::vector<std::string> dirs = {"objects/pack", "objects/info/commit-graphs"};
  constexpr std::string_view kHex = "0123456789abcdef";
  for (const char high : kHex) {
    for (const char low : kHex) dirs.push_back(std::string("objects/") + high + low);
  }
  return dirs;
}

// Whether `path` is present as something other than a regular file or a
// directory (a FIFO, a socket, a device), which git would wait on for ever
// to open or read. Links are followed; a missing file is fine.
bool is_blocking_entry(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// A file of a git directory that git would block on: the directory, and
// the file's name in it.
struct BlockingFile {
  fs::path git_dir;
  std::string name;
};

// The first entry of the directory `base`/`dir` that git would block on,
// named below `base`; none when there is none or the directory cannot be
// read. Entries are told by the type the directory lists (no stat call for
// most), a link by what it leads to.
std::optional<BlockingFile> blocking_entry_in(const fs::path& base, const std::string& dir) {
  const fs::path path = base / dir;
  std::unique_ptr<DIR, int (*)(DIR*)> listed(::opendir(path.c_str()), ::closedir);
  if (!listed) return std::nullopt;
  while (const dirent* entry = ::readdir(listed.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const unsigned char type = entry->d_type;
    if (type == DT_REG || type == DT_DIR) continue;
    const bool special = (type == DT_LNK || type == DT_UNKNOWN) ? is_blocking_entry(path / std::string(name)) : true;
    if (special) return BlockingFile{base, dir + "/" + std::string(name)};
  }
  return std::nullopt;
}

// The first of git's own files of the repository holding `dir` that git
// would block on; none when there is none (or no repository).
std::optional<BlockingFile> blocking_git_file(const fs::path& dir) {
  const auto layout = git_facts::discover(dir);
  if (!layout.has_value()) return std::nullopt;
  const fs::path& git_dir = layout.value().git_dir;
  // The common directory is the git directory itself outside a linked
  // worktree: its files are looked at once.
  std::vector<fs::path> bases = {git_dir};
  if (layout.value().common_dir != git_dir) bases.push_back(layout.value().common_dir);
  std::vector<BlockingFile> files;
  for (const fs::path& base : bases) {
    for (std::string_view name : kGitOwnFiles) files.push_back({base, std::string(name)});
  }
  // HEAD is checked before it is read: a FIFO there is never opened.
  if (!is_blocking_entry(git_dir / "HEAD")) {
    const git_facts::HeadState head = git_facts::read_head(git_dir);
    if (head.kind == git_facts::HeadState::Kind::Symbolic && head.text.starts_with("refs/")) {
      for (const fs::path& base : bases) files.push_back({base, head.text});
    }
  }
  for (BlockingFile& file : files) {
    if (is_blocking_entry(file.git_dir / file.name)) return std::move(file);
  }
  static const std::vector<std::string> store_dirs = object_store_dirs();
  for (const std::string& store_dir : store_dirs) {
    if (auto found = blocking_entry_in(layout.value().common_dir, store_dir)) return found;
  }
  return std::nullopt;
}

// The commands that read the work tree's ignore or attributes files: status
// looks for untracked files in every directory and compares content through
// the attributes; log and diff-tree read the attributes of the paths they
// compare.
bool reads_work_tree_rules(std::string_view command) {
  return command == "status" || command == "log" || command == "diff-tree";
}

// For such a command, the first ignore or attributes file of the work tree
// holding `dir` that git would block on, named below the work tree.
std::optional<BlockingFile> blocking_work_tree_file_for(const std::vector<std::string>& argv, const fs::path& dir) {
  if (!reads_work_tree_rules(subcommand(argv))) return std::nullopt;
  const auto layout = git_facts::discover(dir);
  if (!layout.has_value()) return std::nullopt;
  auto found = repo::blocking_work_tree_file(layout.value().work_tree);
  if (!found) return std::nullopt;
  return BlockingFile{layout.value().work_tree, std::move(*found)};
}

}  // namespace

std::string git_blocked_message(const fs::path& git_dir, std::string_view name) {
  return "git is not run on the repository of '" + text::repair_utf8(git_dir.native()) + "': its file '" +
         text::repair_utf8(name) + "' is no regular file (a FIFO or a device), which git would wait on without end";
}

GitCmd GitCmd::in_dir(const std::filesystem::path& dir) {
  GitCmd cmd;
  cmd.dir_ = dir;
  cmd.argv_ = git_fixed_prefix();
  cmd.env_ = git_environment(current_environment());
  return cmd;
}

GitCmd& GitCmd::arg(std::string_view a) & {
  argv_.emplace_back(a);
  return *this;
}
GitCmd&& GitCmd::arg(std::string_view a) && { return std::move(arg(a)); }

GitCmd& GitCmd::args(std::initializer_list<std::string_view> more) & {
  for (auto a : more) argv_.emplace_back(a);
  return *this;
}
GitCmd&& GitCmd::args(std::initializer_list<std::string_view> more) && {
  return std::move(args(more));
}

GitCmd& GitCmd::args(const std::vector<std::string>& more) & {
  argv_.insert(argv_.end(), more.begin(), more.end());
  return *this;
}
GitCmd&& GitCmd::args(const std::vector<std::string>& more) && { return std::move(args(more)); }

GitCmd& GitCmd::purpose(std::string_view what) & {
  purpose_ = what;
  return *this;
}
GitCmd&& GitCmd::purpose(std::string_view what) && { return std::move(purpose(what)); }

GitCmd& GitCmd::time_limit(std::chrono::milliseconds limit) & {
  limit_ = limit;
  return *this;
}
GitCmd&& GitCmd::time_limit(std::chrono::milliseconds limit) && { return std::move(time_limit(limit)); }

std::chrono::milliseconds GitCmd::limit() const {
  const std::chrono::milliseconds own = effective_git_time_limit(limit_);
  return thread_wait ? std::min(own, thread_wait->left()) : own;
}

std::shared_ptr<GitWait> GitWait::start(std::string_view whose) {
  const int64_t ms = wait_override_ms.load(std::memory_order_relaxed);
  return std::make_shared<GitWait>(ms < 0 ? kGitWaitLimit : std::chrono::milliseconds(ms), whose);
}

std::chrono::milliseconds GitWait::left() const {
  const int64_t spent = spent_ms_.load(std::memory_order_relaxed);
  return std::chrono::milliseconds(std::max<int64_t>(0, limit_.count() - spent));
}

void GitWait::spend(std::chrono::milliseconds waited) {
  spent_ms_.fetch_add(std::max<int64_t>(0, waited.count()), std::memory_order_relaxed);
}

std::string GitWait::spent_message(const fs::path& dir) const {
  return "git is not run again in '" + text::repair_utf8(dir.native()) + "': the git commands of " + whose_ +
         " have waited " + amount_of(limit_) + " in all, as long as one build or tool call may wait for git";
}

GitWaitScope::GitWaitScope(std::shared_ptr<GitWait> wait) : outer_(std::exchange(thread_wait, std::move(wait))) {}

GitWaitScope::~GitWaitScope() { thread_wait = std::move(outer_); }

std::shared_ptr<GitWait> GitWaitScope::current() { return thread_wait; }

std::chrono::milliseconds effective_git_time_limit(std::chrono::milliseconds own) {
  const int64_t ms = limit_override_ms.load(std::memory_order_relaxed);
  return ms < 0 ? own : std::chrono::milliseconds(ms);
}

std::string GitCmd::purpose_text() const {
  if (!purpose_.empty()) return purpose_;
  return "running git " + std::string(subcommand(argv_));
}

RunningProcess GitCmd::start() && {
  if (const auto blocked = blocking_git_file(dir_)) {
    refuse(git_blocked_message(blocked->git_dir, blocked->name));
    return RunningProcess{};
  }
  if (const auto blocked = blocking_work_tree_file_for(argv_, dir_)) {
    refuse(git_blocked_message(blocked->git_dir, blocked->name));
    return RunningProcess{};
  }
  const std::shared_ptr<GitWait> wait = thread_wait;
  const std::chrono::milliseconds limit = this->limit();
  if (wait && limit.count() <= 0) {
    refuse(wait->spent_message(dir_));
    return RunningProcess{};
  }
  thread_refusal.reset();
  ProcessOptions options;
  options.cwd = dir_;
  options.env = std::move(env_);
  options.time_limit = limit;
  options.on_time_out = [message = git_time_out_message(purpose_text(), limit, dir_)] { time_outs().add(message); };
  if (wait) {
    options.on_finish = [wait, started = std::chrono::steady_clock::now()] {
      wait->spend(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started));
    };
  }
  runs_started.fetch_add(1, std::memory_order_relaxed);
  return start_process(argv_, options);
}

ProcessResult GitCmd::raw() && { return std::move(*this).start().finish(); }


std::string git_time_out_message(std::string_view purpose, std::chrono::milliseconds limit,
                                 const std::filesystem::path& dir) {
  const std::string amount = amount_of(limit);
  return "git stopped after " + amount + " while " + std::string(purpose) + " in '" +
         text::repair_utf8(dir.native()) + "': it ran past its time limit";
}

std::vector<std::string> take_git_time_outs() {
  TimeOuts& kept = time_outs();
  std::lock_guard lock(kept.mutex);
  std::vector<std::string> taken(kept.latest.begin(), kept.latest.end());
  if (kept.dropped > 0) taken.push_back("and " + std::to_string(kept.dropped) + " earlier git commands stopped alike");
  kept.latest.clear();
  kept.dropped = 0;
  return taken;
}

std::optional<std::string> last_git_refusal() { return thread_refusal; }

namespace detail {

void set_git_wait_limit(std::optional<std::chrono::milliseconds> limit) {
  wait_override_ms.store(limit ? limit->count() : -1, std::memory_order_relaxed);
}

void set_git_time_limit(std::optional<std::chrono::milliseconds> limit) {
  limit_override_ms.store(limit ? limit->count() : -1, std::memory_order_relaxed);
}

uint64_t git_runs() { return runs_started.load(std::memory_order_relaxed); }

uint64_t git_refusals() { return refused_runs.load(std::memory_order_relaxed); }

}  // namespace detail

std::optional<std::string> GitCmd::text() && { return output_text(std::move(*this).raw()); }

std::optional<std::string> output_text(const ProcessResult& result) {
  if (!result.ok()) return std::nullopt;
  const std::string repaired = text::repair_utf8(result.out);
  const std::string_view trimmed = text::trim(repaired);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace ostrel
