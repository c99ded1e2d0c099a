// Normalising a git remote URL into the host-and-path text that identifies a
// repository across clones: scheme, user information and port dropped,
// lower-cased, no ".git" ending.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::remote_key {

// "hosta/team/repo" for ssh://git@HostA:22/Team/Repo.git, git@HostA:Team/Repo.git
// or https://user@HostA/Team/Repo/; none for a local path, a file URL or a
// URL without a path.
std::optional<std::string> normalize_remote(std::string_view url);

// Whether the text starts with a URL scheme followed by "://".
bool has_scheme(std::string_view text);

}  // namespace ostrel::remote_key
