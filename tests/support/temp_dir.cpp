/*
 * Gives tests scratch directories and files whose timestamps they control. The helpers report
 * failure by throwing, except the TempDir destructor, which ignores errors. The last function
 * combines the others: it uses a probe file in a TempDir to watch the file system's clock before
 * it edits the target.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrel::testing {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
  // holds the real name.
  std::string tmpl = (fs::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken its own rights to the directory away, and removal needs them back. This
  // restores them on the top directory only. The error codes matter because an exception leaving a
  // destructor would end the program.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void age(const fs::path& path) {
  const auto then = std::chrono::system_clock::now() - std::chrono::hours(1);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch()).count();
  // UTIME_OMIT leaves the access time alone. The nanosecond count is split into seconds and a
  // rest: 1'500'000'000 becomes 1 and 500'000'000.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot age " + path.string());
  }
}

void age_tree(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) age(entry.path());
  // The iterator yields what is below root but not root itself.
  age(root);
}

namespace {

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
  return st;
}

}  // namespace

void rewrite_keeping_size_and_time(const fs::path& path, std::string_view content) {
  const struct stat before = stat_of(path);
  // The write below neither truncates nor extends, so only equal sizes replace the content
  // exactly.
  if (static_cast<size_t>(before.st_size) != content.size()) throw std::runtime_error("not the same size");
  // A probe beside the temp dirs shows when the file system's clock has
  // passed the second of the change time.
  TempDir probe_dir;
  const fs::path probe = probe_dir / "probe";
  write_file(probe, "x");
  // Each new write gives the probe a fresh change time. If the file changed at 100.9, a probe at
  // 100.95 is still in second 100 and the loop goes on; one at 101.0 ends it.
  while (stat_of(probe).st_ctim.tv_sec <= before.st_ctim.tv_sec) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    write_file(probe, "x");
  }
  // Opening without O_TRUNC or a rename keeps the inode and the size.
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  const bool written = ::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  // This has to follow the write, which itself moves the modification time.
  const bool timed = ::futimens(fd, times) == 0;
  ::close(fd);
  if (!written || !timed) throw std::runtime_error("cannot rewrite " + path.string());
}

}  // namespace ostrel::testing
