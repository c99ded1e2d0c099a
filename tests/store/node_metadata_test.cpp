// The node metadata table and the exact read of one key from stored
// metadata text.
#include "store/node_metadata.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "store/graph.h"

namespace ostrel {
namespace {

TEST(NodeMetadataKeys, EachKeyOnceWithItsWriterAndReader) {
  std::set<std::string_view> names;
  for (const NodeMetadataKey& key : node_metadata_keys()) {
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    EXPECT_FALSE(key.written_from.empty()) << key.name;
    EXPECT_FALSE(key.read_for.empty()) << key.name;
    EXPECT_EQ(find_node_metadata_key(key.name), &key);
  }
  EXPECT_EQ(find_node_metadata_key("parameter"), nullptr);
  EXPECT_EQ(find_node_metadata_key(""), nullptr);
}

// The value of each key as the readers take it from metadata as the store
// writes it, next to keys and values that hold the key's name as a piece of
// their own text, and from metadata that is empty, absent or no object.
TEST(MetadataValues, ReadsExactlyTheNamedMember) {
  const std::map<std::string, std::string> written = {
      {"parameters", "1-3"},
      {"xparameters", "9"},
      {"marks", R"(@Note("parameters":"7"),override)"},
      {"parameter_types", R"(char,Wrap<"a\b">,Ünï)"},
  };
  auto text = metadata_json(written);
  ASSERT_TRUE(text);
  constexpr std::array<std::string_view, 4> kKeys = {node_key::kParameters, node_key::kMarks,
                                                     node_key::kParameterTypes, node_key::kImplTrait};
  using Values = std::vector<std::optional<std::string>>;
  EXPECT_EQ(metadata_values(*text, kKeys),
            (Values{"1-3", R"(@Note("parameters":"7"),override)", R"(char,Wrap<"a\b">,Ünï)", std::nullopt}));
  const Values none(kKeys.size());
  for (const std::optional<std::string_view> other :
       {std::optional<std::string_view>("{}"), std::optional<std::string_view>("not json"),
        std::optional<std::string_view>(), std::optional<std::string_view>(R"(["parameters"])"),
        std::optional<std::string_view>(R"({"parameters":3})"), std::optional<std::string_view>("")}) {
    EXPECT_EQ(metadata_values(other, kKeys), none) << other.value_or("(absent)");
  }
}

}  // namespace
}  // namespace ostrel
