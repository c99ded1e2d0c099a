/*
 * Turns dotted Python names into candidate files without looking at the disk. Absolute names are
 * tried under each search root in the order given, relative ones only in the directory their
 * leading dots select, and both end in the same helper, which puts the module file before the
 * package.
 */
#include "resolve/python.h"

#include <optional>
#include <string>

#include "resolve/paths.h"

namespace ostrel {

namespace {

// `base/a/b/c.py` then `base/a/b/c/__init__.py` for "a.b.c"; only
// `base/__init__.py` for the empty name.
void add_candidates(const fs::path& base, std::string_view dotted, std::vector<fs::path>& out) {
  if (dotted.empty()) {
    out.push_back(base / "__init__.py");
    return;
  }
  fs::path module = base;
  size_t start = 0;
  while (start <= dotted.size()) {
    size_t end = dotted.find('.', start);
    if (end == std::string_view::npos) end = dotted.size();
    module /= std::string(dotted.substr(start, end - start));
    start = end + 1;
  }
  fs::path file = module;
  // += extends the last name, where /= would add a component: "base/a/b" becomes "base/a/b.py".
  file += ".py";
  out.push_back(std::move(file));
  out.push_back(module / "__init__.py");
}

}  // namespace

std::vector<fs::path> python_submodule_files(const fs::path& package_init, std::string_view name) {
  std::vector<fs::path> out;
  // Only a single plain name can be a submodule here; a star import, a dotted name or a path gives
  // no candidates.
  if (name.empty() || name.find_first_of("./*") != std::string_view::npos) return out;
  add_candidates(package_init.parent_path(), name, out);
  return out;
}

std::vector<fs::path> PythonResolver::resolve(std::string_view specifier, const fs::path& from_file,
                                              const std::vector<fs::path>& roots) const {
  std::vector<fs::path> out;
  if (!specifier.starts_with('.')) {
    for (const fs::path& root : roots) add_candidates(root, specifier, out);
    return out;
  }
  // A specifier of dots alone has no name after them, so it resolves to the selected directory's
  // `__init__.py`.
  const size_t dots = specifier.find_first_not_of('.') == std::string_view::npos ? specifier.size()
                                                                                  : specifier.find_first_not_of('.');
  // One dot is the importing file's own directory, each further dot one level up.
  std::optional<fs::path> dir = parent_dir(from_file);
  // From "pkg/sub/m.py", "..x" has two dots: the directory goes from "pkg/sub" to "pkg", giving
  // "pkg/x.py" and "pkg/x/__init__.py". Climbing past the empty path yields none and ends the
  // loop.
  for (size_t level = 1; dir && level < dots; ++level) dir = parent_dir(*dir);
  if (!dir) return {};
  add_candidates(*dir, specifier.substr(dots), out);
  return out;
}

}  // namespace ostrel
