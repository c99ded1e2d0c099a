// Processes a test watches or keeps running beside the code it tests:
// waited on by events (a FIFO, the kernel's notice of an exit), never by
// sleeping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "util/process.h"

namespace ostrel::testing {

// Whether the process `pid` (not necessarily a child of this one) has
// ended, or ends within `guard`: a generous bound that only keeps a
// failing test from hanging.
bool ends_within(pid_t pid, std::chrono::seconds guard);

// Makes a FIFO at `path`.
void make_fifo(const std::filesystem::path& path);

// The first line written into the FIFO at `path`, once a writer opens it.
std::string read_fifo_line(const std::filesystem::path& path);

// Another process holding an exclusive flock of `file` from construction
// to destruction (the `flock` program); the constructor returns once it
// holds it. `scratch` keeps the two FIFOs that tell when.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& file, const std::filesystem::path& scratch);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  std::filesystem::path release_;
  RunningProcess holder_;
};

}  // namespace ostrel::testing
