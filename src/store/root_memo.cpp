#include "store/root_memo.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <system_error>
#include <unistd.h>

#include "util/files.h"

namespace ostrel::root_memo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "ostrel root commits 1";
constexpr uint64_t kMaxFileBytes = 1u << 20;

bool is_commit_id(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Commit ids joined by ",", at least one.
bool is_commit_list(std::string_view s) {
  while (true) {
    const size_t comma = s.find(',');
    if (!is_commit_id(s.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

std::optional<Record> parse_line(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view head = line.substr(0, space);
  const std::string_view roots = line.substr(space + 1);
  if (!is_commit_id(head) || !is_commit_list(roots)) return std::nullopt;
  return Record{std::string(head), std::string(roots)};
}

std::vector<Record> read_records(const fs::path& file) {
  const auto text = read_regular_file(file, kMaxFileBytes);
  if (!text) return {};
  return parse(*text).value_or(std::vector<Record>{});
}

// Writes `text` to `file` through a temporary file (named by process and a
// per-process count, so concurrent writers never share one) renamed over it.
// Best effort: when a step fails the temporary file is removed and `file`
// stays as it was.
void replace_file(const fs::path& file, const std::string& text) {
  static std::atomic<uint64_t> written{0};
  const fs::path temporary =
      file.parent_path() / (file.filename().string() + "." + std::to_string(::getpid()) + "-" +
                            std::to_string(written.fetch_add(1, std::memory_order_relaxed)) + ".part");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) {
      std::error_code ec;
      fs::rename(temporary, file, ec);
      if (!ec) return;
    }
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
}

}  // namespace

std::optional<std::vector<Record>> parse(std::string_view text) {
  if (!text.starts_with(kHeader) || text.size() == kHeader.size() || text[kHeader.size()] != '\n') return std::nullopt;
  text.remove_prefix(kHeader.size() + 1);
  std::vector<Record> records;
  std::set<std::string, std::less<>> heads;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends with a newline
    auto record = parse_line(text.substr(0, end));
    if (!record || !heads.insert(record->first).second || records.size() == kMaxRecords) return std::nullopt;
    records.push_back(std::move(*record));
    text.remove_prefix(end + 1);
  }
  return records;
}

std::string render(const std::vector<Record>& records) {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [head, roots] : records) text += head + " " + roots + "\n";
  return text;
}

std::optional<std::string> StoreMemo::recall(std::string_view head) const {
  for (auto& [recorded, roots] : read_records(dir_ / kFileName)) {
    if (recorded == head) return std::move(roots);
  }
  return std::nullopt;
}

void StoreMemo::record(std::string_view head, std::string_view roots) const {
  if (access_ == Access::ReadOnly || !is_commit_id(head) || !is_commit_list(roots)) return;
  std::error_code ec;
  if (!fs::is_directory(dir_, ec)) return;
  const fs::path file = dir_ / kFileName;
  std::vector<Record> records = read_records(file);
  std::erase_if(records, [&](const Record& r) { return r.first == head; });
  records.insert(records.begin(), Record{std::string(head), std::string(roots)});
  if (records.size() > kMaxRecords) records.resize(kMaxRecords);
  replace_file(file, render(records));
}

}  // namespace ostrel::root_memo
