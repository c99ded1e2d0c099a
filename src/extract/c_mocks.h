// Members that googletest's mock macros declare in a class body (see
// c_mocks.cpp).
#pragma once

#include <optional>
#include <string_view>

#include "extract/extraction.h"

namespace ostrel::c_text {

// A method a mock macro declares: its name and the arguments it takes.
struct MockedMethod {
  std::string_view name;
  Arity arity;
};

// The method a member declaration whose text is `declaration` declares
// when it is a mock macro's line: the macro's name, then its parenthesized
// arguments. The macros are `MOCK_METHOD0` … `MOCK_METHOD10` and
// `MOCK_CONST_METHOD0` … (`name, return(parameters)`, each with a `_T`
// twin for templates) and `MOCK_METHOD` (`return, name, (parameters)` and
// optionally `(specifiers)`). None for any other text, or for arguments
// that do not read as the macro's.
std::optional<MockedMethod> mocked_method(std::string_view declaration);

}  // namespace ostrel::c_text
