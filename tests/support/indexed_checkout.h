// A fixture repository copied into a git checkout of its own, committed, and
// indexed by the real ostrel-build into a store of its own, with HOME and
// the store variable pointing there for the object's lifetime.
#pragma once

#include <filesystem>

#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace ostrel::testing {

struct IndexedCheckout {
  IsolatedHome home;
  TempDir store;
  ScopedEnv store_env{"TARVIK_OSTREL_DIR", store.path().string()};
  TempDir checkout;

  // `fixture` is a directory below the fixtures folder; a failed build is a
  // test failure.
  explicit IndexedCheckout(const std::filesystem::path& fixture);
};

}  // namespace ostrel::testing
