// What a Java, Kotlin or C# call names by its package: `com.acme.Util.f()`
// written in a file of the package com.acme names that file's own package.
#pragma once

#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The package or namespace a Java, Kotlin or C# file declares (`com.acme`
// of a file with `package com.acme;`); empty for any other file.
std::string_view package_of(const Indexes& idx, std::string_view file);

}  // namespace ostrel::indexer
