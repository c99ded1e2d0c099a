#include "resolve/jvm.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "resolve/paths.h"
#include "util/text.h"

namespace ostrel {

namespace {

// Trimmed, cut at the first white space (a Kotlin alias goes), then every
// trailing '*' and '.' removed: "com.acme.*" -> "com.acme".
std::string_view imported_name(std::string_view specifier) {
  std::string_view name = text::trim(specifier);
  name = name.substr(0, text::find_white_space(name));
  while (name.ends_with('*')) name.remove_suffix(1);
  while (name.ends_with('.')) name.remove_suffix(1);
  return name;
}

bool starts_upper_case(std::string_view segment) {
  if (segment.empty()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(segment.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, static_cast<int32_t>(segment.size()), c);
  return c >= 0 && u_isUUppercase(c);
}

// Package directories plus a class file name, for every class-like segment,
// each with both extensions in the given order.
std::vector<fs::path> relative_candidates(std::string_view name, const std::array<const char*, 2>& extensions) {
  std::vector<fs::path> out;
  fs::path dir;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string segment(name.substr(start, end - start));
    if (starts_upper_case(segment)) {
      for (const char* ext : extensions) out.push_back(dir / (segment + "." + ext));
    }
    if (!segment.empty()) dir /= segment;
    start = end + 1;
  }
  return out;
}

// The paths in order, each path equal to an earlier one left out.
std::vector<fs::path> first_of_each(std::vector<fs::path> paths) {
  std::vector<bool> first(paths.size());
  // Texts without "//" spell their components one way, so such paths are
  // equal exactly when their texts are, which are cheaper to compare.
  const bool plain = std::none_of(paths.begin(), paths.end(),
                                  [](const fs::path& p) { return p.native().find("//") != std::string::npos; });
  if (plain) {
    std::set<std::string_view> seen;  // views of `paths`, unchanged meanwhile
    for (size_t i = 0; i < paths.size(); ++i) first[i] = seen.insert(paths[i].native()).second;
  } else {
    std::set<fs::path> seen;
    for (size_t i = 0; i < paths.size(); ++i) first[i] = seen.insert(paths[i]).second;
  }
  std::vector<fs::path> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (first[i]) out.push_back(std::move(paths[i]));
  }
  return out;
}

// The importing file's own source roots, then the supplied roots nearest to
// the file first (most shared leading components, then deeper, then path).
std::vector<fs::path> search_roots(const fs::path& from_file, const std::vector<fs::path>& supplied) {
  // The sort keys are computed once per root, not once per comparison.
  struct Ranked {
    size_t shared;
    size_t depth;
    const fs::path* root;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(supplied.size());
  for (const fs::path& root : supplied) {
    ranked.push_back({shared_leading_components(root, from_file), component_count(root), &root});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.shared != b.shared) return a.shared > b.shared;
    if (a.depth != b.depth) return a.depth > b.depth;
    return *a.root < *b.root;
  });
  std::vector<fs::path> out = jvm_source_roots(from_file);
  for (const Ranked& r : ranked) out.push_back(*r.root);
  return first_of_each(std::move(out));
}

}  // namespace

namespace {

// Whether `text` is a relative path of plain names: no root, no empty
// name (as "//" or a trailing '/' give), no "." or "..". Each parent of
// such a path is its text up to a '/'.
bool plain_relative(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.back() == '/' || text.find("//") != std::string_view::npos) {
    return false;
  }
  for (const std::string_view name : text::parts(text, '/')) {
    if (name == "." || name == "..") return false;
  }
  return true;
}

bool names_source_root(std::string_view last) {
  return last == "src" || last == "java" || last == "kotlin" || last == "javatests";
}

}  // namespace

std::vector<fs::path> jvm_source_roots(const fs::path& file) {
  std::vector<fs::path> out;
  if (const std::string_view text = file.native(); plain_relative(text)) {
    // Read as text: parent_path would build a path for each directory.
    for (size_t end = text.rfind('/'); end != std::string_view::npos; end = text.rfind('/', end - 1)) {
      const std::string_view dir = text.substr(0, end);
      if (names_source_root(dir.substr(dir.rfind('/') + 1))) out.emplace_back(dir);
      if (end == 0) break;
    }
    return out;
  }
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const std::string last = dir.filename().native();
    if (names_source_root(last)) out.push_back(dir);
    if (!dir.has_relative_path()) break;  // the file-system root has no parent
  }
  return out;
}

size_t shared_leading_components(const fs::path& a, const fs::path& b) {
  size_t n = 0;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end() && ib != b.end() && *ia == *ib; ++ia, ++ib) ++n;
  return n;
}

std::vector<fs::path> JvmResolver::resolve(std::string_view specifier, const fs::path& from_file,
                                           const std::vector<fs::path>& roots) const {
  const std::string_view name = imported_name(specifier);
  if (name.empty()) return {};
  const std::string ext = from_file.extension().native();
  const bool kotlin_first = ext == ".kt" || ext == ".kts";
  const std::array<const char*, 2> extensions =
      kotlin_first ? std::array<const char*, 2>{"kt", "java"} : std::array<const char*, 2>{"java", "kt"};
  const std::vector<fs::path> relative = relative_candidates(name, extensions);
  if (relative.empty()) return {};
  std::vector<fs::path> all;
  for (const fs::path& root : search_roots(from_file, roots)) {
    for (const fs::path& candidate : relative) all.push_back(root / candidate);
  }
  return first_of_each(std::move(all));
}

}  // namespace ostrel
