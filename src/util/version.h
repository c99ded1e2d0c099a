// The one version of this system's programs: the build's project version
// (CMake's `project(... VERSION ...)`, handed to every compilation of the
// library as OSTREL_VERSION). The builder's `--version` line and the
// server's initialize answer both show it.
#pragma once

#include <string_view>

#ifndef OSTREL_VERSION
#error "OSTREL_VERSION comes from the build (CMakeLists.txt: project VERSION)"
#endif

namespace ostrel {

// "MAJOR.MINOR.PATCH".
inline constexpr std::string_view kVersion = OSTREL_VERSION;

}  // namespace ostrel
