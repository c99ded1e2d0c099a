/*
 * Builds the message shown when a graph read fails.
 */
#include "security/error.h"

namespace ostrel::security {

std::string display(const SecurityError& error) { return "Reading " + error.what + " failed: " + error.cause.message; }

}  // namespace ostrel::security
