// A count of what a step left out and went on without, with the text of the
// latest one: the makings of one warning line, so that a result with holes
// never reads as complete.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace ostrel {

// Things of one kind left out: how many, and the text of the latest one.
struct Tally {
  uint64_t count = 0;
  std::string last;

  // Counts one more; `latest` becomes the text reported.
  void add(std::string latest) {
    ++count;
    last = std::move(latest);
  }
};

}  // namespace ostrel
