#include "di/di_resolver.h"

namespace ostrel::di_resolver {

DiOutcome resolve_di(const Ostrel& /*store*/, const std::filesystem::path& /*root*/) { return DiOutcome{}; }

}  // namespace ostrel::di_resolver
