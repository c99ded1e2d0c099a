// googletest's mock macros (`MOCK_METHOD2(xsputn, std::streamsize(const
// void* s, std::streamsize n));`, `MOCK_METHOD(int, put, (char c),
// (override));`) each declare a member of the class they stand in, under
// the name and with the parameters written in their arguments. The parser
// reads such a line as a declaration of a function named after the macro;
// the member it declares is read back from the text, as the preprocessor
// splits it: at the commas outside parentheses.
#include "extract/c_mocks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "extract/c_text.h"
#include "util/text.h"

namespace ostrel::c_text {

namespace {

// How far the arguments of one macro are read: a mock's fit in far less.
constexpr size_t kMostArgumentBytes = 4096;

// The macro's arguments, split where the preprocessor splits them (at the
// commas outside nested parentheses); none when they do not close.
std::optional<std::vector<std::string_view>> macro_arguments(std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMostArgumentBytes));
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  if (at == text.size() || text[at] != '(') return std::nullopt;
  std::vector<std::string_view> arguments;
  int depth = 0;
  size_t start = at + 1;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ';' || c == '{' || c == '}') return std::nullopt;
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      arguments.push_back(text::trim(text.substr(start, i - start)));
      return arguments;
    } else if (c == ',' && depth == 1) {
      arguments.push_back(text::trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return std::nullopt;
}

// The count of the parameters a parenthesized list declares (`()` and
// `(void)` none); none when `list` is not one list.
std::optional<uint32_t> parameter_count(std::string_view list) {
  if (list.size() < 2 || list.front() != '(' || list.back() != ')') return std::nullopt;
  const std::string_view inner = text::trim(list.substr(1, list.size() - 2));
  if (inner.empty() || inner == "void") return 0u;
  uint32_t count = 1;
  int depth = 0;
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    // "->" of a trailing return type closes nothing.
    if (c == ')' || c == ']' || c == '}' || (c == '>' && (i == 0 || inner[i - 1] != '-'))) --depth;
    if (depth < 0) return std::nullopt;
    if (c == ',' && depth == 0) ++count;
  }
  return depth == 0 ? std::optional<uint32_t>(count) : std::nullopt;
}

// The count that `MOCK_METHOD<n>` or `MOCK_CONST_METHOD<n>` (either with
// `_T`) names; none for other names, -1 for the newer `MOCK_METHOD`.
std::optional<int> macro_form(std::string_view macro) {
  if (macro == "MOCK_METHOD") return -1;
  if (macro.ends_with("_T")) macro.remove_suffix(2);
  if (!macro.starts_with("MOCK_")) return std::nullopt;
  macro.remove_prefix(5);
  if (macro.starts_with("CONST_")) macro.remove_prefix(6);
  if (!macro.starts_with("METHOD")) return std::nullopt;
  macro.remove_prefix(6);
  int count = 0;
  const auto [end, error] = std::from_chars(macro.data(), macro.data() + macro.size(), count);
  if (macro.empty() || error != std::errc{} || end != macro.data() + macro.size() || count > 10) {
    return std::nullopt;
  }
  return count;
}

}  // namespace

std::optional<MockedMethod> mocked_method(std::string_view declaration) {
  if (!declaration.starts_with("MOCK_")) return std::nullopt;
  size_t name_end = 0;
  while (name_end < declaration.size() && (is_identifier_start(static_cast<unsigned char>(declaration[name_end])) ||
                                           (declaration[name_end] >= '0' && declaration[name_end] <= '9'))) {
    ++name_end;
  }
  const std::string_view macro = declaration.substr(0, name_end);
  const std::string_view arguments = declaration.substr(name_end);
  const auto form = macro_form(macro);
  if (!form) return std::nullopt;
  const auto read = macro_arguments(arguments);
  if (!read) return std::nullopt;
  const std::vector<std::string_view>& args = *read;
  if (*form >= 0) {
    // `name, return(parameters)`: the macro's own count is the parameters'.
    if (args.size() != 2 || !is_identifier(args[0])) return std::nullopt;
    const auto count = static_cast<uint32_t>(*form);
    return MockedMethod{args[0], Arity{count, count}};
  }
  // `return, name, (parameters)`, then `(specifiers)` or nothing.
  if ((args.size() != 3 && args.size() != 4) || !is_identifier(args[1])) return std::nullopt;
  const auto count = parameter_count(args[2]);
  if (!count) return std::nullopt;
  return MockedMethod{args[1], Arity{*count, *count}};
}

}  // namespace ostrel::c_text
