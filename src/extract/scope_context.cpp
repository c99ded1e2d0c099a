/*
 * Grows a deque at its end, which leaves earlier elements' addresses valid.
 */
#include "extract/scope_context.h"

#include <utility>

namespace ostrel {

const std::string* NamePool::add(std::string name) { return &names_.emplace_back(std::move(name)); }

}  // namespace ostrel
