#include "extract/builtins.h"

namespace ostrel {

// The name sets arrive with the repository walk and parsing work.
bool has_builtin_names(Language) { return false; }
bool is_builtin_name(Language, std::string_view) { return false; }

}  // namespace ostrel
