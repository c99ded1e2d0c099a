// The error of the security views: a graph read that failed while a view was
// being loaded. A view that cannot read its rows fails the answer that needs
// it; it never passes off a shorter read as "nothing declared".
#pragma once

#include "store/read_model.h"
#include "util/expected.h"

namespace ostrel::security {

// What was being read ("the annotations", "the calls edges" ...) and the
// database's own error; displayed "Reading {what} failed: {database text}".
using SecurityError = ReadError;

template <class T>
using Result = Expected<T, SecurityError>;

using ostrel::display;

}  // namespace ostrel::security
