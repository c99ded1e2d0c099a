// The error of the security views: a graph read that failed while a view was
// being loaded. A view that cannot read its rows fails the answer that needs
// it; it never passes off a shorter read as "nothing declared".
#pragma once

#include <string>

#include "store/sqlite.h"

namespace ostrel::security {

struct SecurityError {
  std::string what;     // what was being read ("the annotations", "the calls edges" ...)
  sqlite::Error cause;  // the database's own error

  // Wraps a failed statement of the read named by `what`.
  static SecurityError reading(std::string what, sqlite::Error cause) {
    return SecurityError{std::move(what), std::move(cause)};
  }
};

template <class T>
using Result = Expected<T, SecurityError>;

// "Reading {what} failed: {database text}".
std::string display(const SecurityError& error);

}  // namespace ostrel::security
