#include "di/sources.h"

#include <algorithm>
#include <array>

#include "util/files.h"
#include "util/text.h"

namespace ostrel::di {

namespace fs = std::filesystem;

const std::vector<std::string> kSkipDirs = {
    "node_modules", "vendor", "target", "build", "dist", ".git",    "__pycache__", ".tox",   ".venv",
    "venv",         "env",    "bin",    "obj",   "Pods", "Carthage", ".gradle",     ".mvn"};

namespace {

constexpr std::array<std::string_view, 39> kBuiltinTypes = {
    "str",     "int",     "any",     "Map",       "Set",        "Vec",        "long",       "Long",
    "bool",    "void",    "byte",    "Byte",      "char",       "List",       "Date",       "UUID",
    "float",   "Float",   "short",   "Short",     "Array",      "String",     "string",     "double",
    "Double",  "number",  "object",  "Object",    "Future",     "Integer",    "boolean",    "Boolean",
    "HashMap", "Promise", "Optional", "Character", "Observable", "BigDecimal", "BigInteger"};

}  // namespace

bool is_builtin_type(std::string_view name) {
  return std::find(kBuiltinTypes.begin(), kBuiltinTypes.end(), name) != kBuiltinTypes.end();
}

std::string_view base_type(std::string_view type) { return type.substr(0, type.find('<')); }

std::string_view last_dotted_part(std::string_view value) { return text::after_last(value, '.'); }

uint64_t line_at(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  return 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
}

LineIndex::LineIndex(std::string_view text) {
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    feeds_.push_back(at);
  }
}

uint64_t LineIndex::line_at(size_t offset) const {
  const auto before = std::lower_bound(feeds_.begin(), feeds_.end(), offset);
  return 1 + static_cast<uint64_t>(before - feeds_.begin());
}

Expected<std::optional<std::string>, PatternError> first_class_name(std::string_view text) {
  static thread_local const Pattern kClass(R"((?:export\s+)?class\s+(\w+))");
  auto found = kClass.find(text);
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>(std::string((*found)->group(1)));
}

ScanRun::ScanRun(fs::path root, uint64_t max_file_bytes) : root_(std::move(root)), max_file_bytes_(max_file_bytes) {}

std::vector<repo::WalkedFile> ScanRun::files_with(std::initializer_list<std::string_view> extensions,
                                                  std::string_view file_name) {
  if (!walked_) {
    repo::Walker walker = repo::walk_builder(root_);
    walker.skip_hidden = false;
    walker.git_ignore = false;
    walker.dot_ignore = false;
    walker.parent_ignores = false;
    walker.skip_dirs = kSkipDirs;
    walked_ = walker.files();
  }
  std::vector<repo::WalkedFile> kept;
  for (const auto& file : *walked_) {
    if (!file_name.empty() && file.path.filename() != file_name) continue;
    const auto ext = repo::file_extension(file.path);
    if (ext && std::find(extensions.begin(), extensions.end(), *ext) != extensions.end()) kept.push_back(file);
  }
  return kept;
}

std::optional<SourceFile> ScanRun::read(const repo::WalkedFile& file) {
  // The walk keeps only regular files, and links only when they end inside
  // the root: no second check of the real path is needed here.
  auto bytes = read_regular_file(file.path, max_file_bytes_);
  if (!bytes) return std::nullopt;
  std::string relative = text::repair_utf8(file.relative);
  if (!text::is_valid_utf8(*bytes)) {
    warn(relative, "not valid UTF-8");
    return std::nullopt;
  }
  LineIndex lines(*bytes);
  return SourceFile{std::move(relative), std::move(*bytes), std::move(lines)};
}

void ScanRun::warn(std::string_view relative, std::string_view reason) {
  std::string line = "Dependency-injection scan skipped ";
  line += relative;
  line += ": ";
  line += reason;
  if (warned_.insert(line).second) warnings_.push_back(std::move(line));
}

}  // namespace ostrel::di
