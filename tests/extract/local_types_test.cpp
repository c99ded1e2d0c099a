#include "extract/local_types.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {
namespace {

// What an annotation's text says of the values it types: the class of the
// value (a union's classes joined by '|', the values that hold no object
// left out), and for Python's containers the class of their items and of
// what iterating them gives. Anything not made of plain class names says
// nothing.
TEST(AnnotatedType, ReadsClassesUnionsAndContainers) {
  struct Case {
    std::string_view name;
    std::string_view written;
    TypeSyntax syntax;
    std::string holds, item, iterated;
  };
  const auto py = TypeSyntax::Python;
  const auto ts = TypeSyntax::TypeScript;
  const Case cases[] = {
      {"a class", "Mock", py, "Mock", "", ""},
      {"a module's class", "mod.Mock", py, "Mock", "", ""},
      {"a string", "\"Mock\"", py, "Mock", "", ""},
      {"a union with None", "Mock | None", py, "Mock", "", ""},
      {"Optional", "t.Optional[Mock]", py, "Mock", "", ""},
      {"Union", "Union[Mock, Fake, None]", py, "Mock|Fake", "", ""},
      {"a class named twice", "Mock | Mock | None", py, "Mock", "", ""},
      {"None alone", "None", py, "", "", ""},
      {"a generic class", "Box[int]", py, "Box", "", ""},
      {"a class object", "type[Mock]", py, "", "", ""},
      {"a list", "list[Mock]", py, "", "Mock", "Mock"},
      {"a typing list of strings", "t.List[\"Mock\"]", py, "", "Mock", "Mock"},
      {"an optional list", "list[Mock] | None", py, "", "Mock", "Mock"},
      {"a tuple of one type", "tuple[Mock, ...]", py, "", "Mock", "Mock"},
      {"a tuple of two", "tuple[Mock, Fake]", py, "", "", ""},
      {"a set", "set[Mock]", py, "", "", "Mock"},
      {"a mapping", "dict[str, Mock]", py, "", "Mock", ""},
      {"a mapping of unions", "t.Mapping[str, Mock | None]", py, "", "Mock", ""},
      {"a union with a container", "Mock | list[Fake]", py, "", "", ""},
      {"a literal", "Literal[\"a\"]", py, "", "", ""},
      {"a callable", "Callable[[], Mock]", py, "", "", ""},
      {"a qualified class", "t.ClassVar[Mock]", py, "Mock", "", ""},
      {"an annotated class", "Annotated[Mock, \"meta\"]", py, "Mock", "", ""},
      {"a union with Any", "Mock | t.Any", py, "", "", ""},
      {"a TypeScript generic", "Subscriber<T>", ts, "Subscriber", "", ""},
      {"a union with any", "Mock | any", ts, "", "", ""},
      {"a union with undefined", "Observable<any> | undefined", ts, "Observable", "", ""},
      {"a union with an interface", "Subscriber<any> | Observer<any>", ts, "Subscriber|Observer", "", ""},
      {"a namespace's class", "ns.Mock | null", ts, "Mock", "", ""},
      {"a string literal", "'a' | 'b'", ts, "", "", ""},
      {"an array", "Mock[]", ts, "", "", ""},
      {"a function type", "() => void", ts, "", "", ""},
      {"an object type", "{ go(): void }", ts, "", "", ""},
      {"brackets read as TypeScript", "list[Mock]", ts, "", "", ""},
  };
  for (const auto& c : cases) {
    const AnnotatedType type = annotated_type(c.written, c.syntax);
    EXPECT_EQ(type.holds, c.holds) << c.name;
    EXPECT_EQ(type.item, c.item) << c.name;
    EXPECT_EQ(type.iterated, c.iterated) << c.name;
  }
}

// A type nested deeper than any written by hand (a generated one) says
// nothing, and costs no more than a few scans of its text.
TEST(AnnotatedType, TypesNestedBeyondReadingSayNothing) {
  const auto nested = [](int depth, std::string_view head) {
    std::string text;
    for (int i = 0; i < depth; ++i) (text += head) += '[';
    return text + "Mock" + std::string(depth, ']');
  };
  EXPECT_EQ(annotated_type(nested(3, "Optional"), TypeSyntax::Python).holds, "Mock");
  EXPECT_EQ(annotated_type(nested(100000, "Optional"), TypeSyntax::Python).holds, "");
  EXPECT_EQ(annotated_type(nested(100000, "ClassVar"), TypeSyntax::Python).holds, "");
}

TEST(AnnotatedType, SplitsAUnionsMembers) {
  EXPECT_EQ(written_type_members(""), std::vector<std::string_view>{});
  EXPECT_EQ(written_type_members("Mock"), std::vector<std::string_view>{"Mock"});
  EXPECT_EQ(written_type_members("Mock|Fake"), (std::vector<std::string_view>{"Mock", "Fake"}));
}

}  // namespace
}  // namespace ostrel
