#include "graph_query/sql.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "repo/languages.h"
#include "util/text.h"

namespace ostrel::graph_query {

namespace {

constexpr std::string_view kPathLike = "COALESCE(file_path, '') LIKE ";
constexpr std::string_view kPathNotLike = "COALESCE(file_path, '') NOT LIKE ";
constexpr std::string_view kNameLike = "LOWER(name) LIKE ";

// "{test}?" with the pattern bound, then " ESCAPE '\'".
void push_like(Sql& sql, std::string_view test, std::string pattern) {
  sql.text += test;
  sql.bind_text(std::move(pattern));
  sql.text += " ESCAPE '\\'";
}

void push_languages(Sql& sql, const std::vector<Language>& languages) {
  sql.text += " AND (";
  bool first = true;
  for (const Language language : languages) {
    for (const std::string_view ext : language_extensions(language)) {
      if (!first) sql.text += " OR ";
      first = false;
      push_like(sql, kPathLike, "%." + escape_like(ext));
    }
  }
  sql.text += ')';
}

// The path itself, or any path in the range ["p/", "p0"): byte order puts
// exactly the texts that begin with "p/" there ('0' follows '/').
void push_path_prefix(Sql& sql, const std::string& prefix) {
  sql.text += " AND (file_path = ";
  sql.bind_text(prefix);
  sql.text += " OR (file_path >= ";
  sql.bind_text(prefix + "/");
  sql.text += " AND file_path < ";
  sql.bind_text(prefix + "0");
  sql.text += "))";
}

}  // namespace

void Sql::bind_text(std::string value) {
  text += '?';
  params.emplace_back(std::move(value));
}

void Sql::bind_int(int64_t value) {
  text += '?';
  params.emplace_back(value);
}

void Sql::bind_real(double value) {
  text += '?';
  params.emplace_back(value);
}

std::string escape_like(std::string_view text) { return sqlite::like_escape(text); }

sqlite::Result<sqlite::Statement> prepare(sqlite::Connection& conn, const Sql& sql) {
  auto stmt = conn.prepare(sql.text);
  if (!stmt) return stmt;
  for (size_t i = 0; i < sql.params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    auto bound = std::visit([&](const auto& value) { return stmt->bind(index, value); }, sql.params[i]);
    if (!bound) return unexpected(std::move(bound).error());
  }
  return stmt;
}

void push_node_filter(Sql& sql, const NodeFilter& filter) {
  if (!filter.kind.empty()) {
    sql.text += " AND node_type IN (";
    sql.bind_text_list(filter.kind | std::views::transform([](NodeKind k) { return stored_spelling(k); }));
    sql.text += ')';
  }
  if (!filter.visibility.empty()) {
    sql.text += " AND visibility IN (";
    sql.bind_text_list(filter.visibility | std::views::transform([](VisibilityLevel v) { return stored_spelling(v); }));
    sql.text += ')';
  }
  if (!filter.language.empty()) push_languages(sql, filter.language);
  if (filter.path_prefix) push_path_prefix(sql, *filter.path_prefix);
  if (filter.path_contains) {
    sql.text += " AND ";
    push_like(sql, kPathLike, sqlite::like_containing(*filter.path_contains));
  }
  for (const auto& fragment : filter.exclude_path_contains) {
    sql.text += " AND ";
    push_like(sql, kPathNotLike, sqlite::like_containing(fragment));
  }
  if (filter.name_equals) {
    sql.text += " AND name = ";
    sql.bind_text(*filter.name_equals);
  }
  if (filter.name_contains) {
    sql.text += " AND ";
    push_like(sql, kNameLike, sqlite::like_containing(text::to_lower(*filter.name_contains)));
  }
  if (filter.name_starts_with) {
    sql.text += " AND ";
    push_like(sql, kNameLike, escape_like(text::to_lower(*filter.name_starts_with)) + "%");
  }
}

void push_select_predicate(Sql& sql, const Select& select) {
  if (const auto* search = std::get_if<Select::Search>(&select.value)) {
    // LIKE already folds ASCII case and nothing else, as LOWER() does, so
    // the columns are matched as stored: no row is lowered. The two tests
    // read the name and qualified-name indexes rather than every row, and
    // only the matching rows are then fetched.
    const std::string pattern = sqlite::like_containing(text::to_lower(search->text));
    sql.text += " AND rowid IN (SELECT rowid FROM graph_nodes WHERE name LIKE ";
    sql.bind_text(pattern);
    sql.text += " ESCAPE '\\' UNION ALL SELECT rowid FROM graph_nodes WHERE COALESCE(qualified_name, '') LIKE ";
    sql.bind_text(pattern);
    sql.text += " ESCAPE '\\')";
  } else if (const auto* matching = std::get_if<Select::Matching>(&select.value)) {
    push_node_filter(sql, matching->filter);
  }
}

double confidence_floor_param(float floor) {
  // Halfway between the floor and the float below it: doubles above it
  // round to the floor, the midpoint itself only when the floor's last
  // mantissa bit is 0 (ties go to even).
  const float below = std::nextafter(floor, -std::numeric_limits<float>::infinity());
  const double midpoint = (static_cast<double>(below) + static_cast<double>(floor)) / 2.0;
  uint32_t bits = 0;
  std::memcpy(&bits, &floor, sizeof bits);
  const bool even = (bits & 1U) == 0;
  return even ? midpoint : std::nextafter(midpoint, std::numeric_limits<double>::infinity());
}

std::span<const std::string_view> language_extensions(Language language) {
  const LanguageSpec* spec = language_spec(language);
  if (!spec) return {};
  return spec->extensions;
}

}  // namespace ostrel::graph_query
