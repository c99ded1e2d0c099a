// Rails: Active Record associations and modules mixed in with include or
// extend, credited to the first class a file declares.
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <string>

#include "di/scanners.h"

namespace ostrel::di {

namespace {

using Done = Expected<void, PatternError>;

bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// The first character of `piece` upper-cased by the full Unicode mapping
// (which may give more than one character), the rest unchanged.
std::string capitalize(std::string_view piece) {
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())));
  // Moves by one code point, not one UTF-16 unit, so a first character stored as a surrogate pair
  // is not cut in half.
  const int32_t first_end = whole.moveIndex32(0, 1);
  icu::UnicodeString first(whole, 0, first_end);
  // The root locale keeps the result the same on every machine; under a Turkish locale "item"
  // would begin with a dotted capital I.
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  // toUTF8String appends to its argument, so `out` holds the upper-cased start followed by the
  // unchanged rest.
  icu::UnicodeString(whole, first_end).toUTF8String(out);
  return out;
}

// Framework modules mixed into nearly every model say nothing of its
// dependencies.
bool framework_module(std::string_view module) {
  // This is a plain prefix test on the full name: "ActiveModel::Validations" and
  // "ActionView::Helpers" are both left out.
  return module.starts_with("Active") || module.starts_with("Action");
}

}  // namespace

// The order of the rules matters, as the endings overlap: "categories" also ends in a single "s"
// and would become "categorie" if the last rule came first. "boxes" loses "es" and gives "box",
// while "address" is kept whole because of its "ss".
std::string singularize(std::string_view name) {
  if (ends_with(name, "ies")) return std::string(name.substr(0, name.size() - 3)) + "y";
  if (ends_with(name, "ses") || ends_with(name, "xes") || ends_with(name, "zes")) {
    return std::string(name.substr(0, name.size() - 2));
  }
  if (ends_with(name, "s") && !ends_with(name, "ss")) return std::string(name.substr(0, name.size() - 1));
  return std::string(name);
}

// In "line_item" the first cut is at 4, giving "Line", and the search goes on from 5, where no "_"
// is left and "Item" ends the loop. Empty pieces from a leading or doubled "_" add nothing, and an
// empty name gives an empty result.
std::string camelize(std::string_view name) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t cut = name.find('_', start);
    const std::string_view piece = name.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (!piece.empty()) out += capitalize(piece);
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

// Every record needs the first class as its consumer, so a file without one gives none. Records
// come in four passes: explicit class names, associations, include, extend.
Done scan_rails_file(FileRecords& file) {
  static const Pattern declaration(R"(class\s+(\w+)(?:\s*<\s*(\w+(?:::\w+)*))?)");
  static const Pattern named_class(
      bounded(R"((?:has_many|has_one|belongs_to)\s+:\w+.{0,L}class_name:\s*['"](\w+)['"])"));
  static const Pattern association(R"((?:has_many|has_one|belongs_to|has_and_belongs_to_many)\s+:(\w+))");
  static const Pattern include(R"(include\s+(\w+(?:::\w+)*))"), extend(R"(extend\s+(\w+(?:::\w+)*))");
  const std::string_view text = file.source.text;
  auto declared = declaration.find(text);
  if (!declared || !*declared) return declared ? Done{} : unexpected(declared.error());
  const std::string owner((*declared)->group(1));
  const auto line = [&](const Match& m) { return file.source.lines.line_at(m.start()); };
  auto named = named_class.each(text, [&](const Match& m) {
    file.add(owner, std::string(m.group(1)), line(m), "rails", "association(class_name)");
  });
  if (!named) return named;
  // This pass covers associations with a class_name too, so "belongs_to :author, class_name:
  // 'User'" gives "User" above and "Author" here.
  auto associations = association.each(text, [&](const Match& m) {
    const std::string written(m.group(1));
    // The plural is removed while the name is still in its written form: "line_items" becomes
    // "line_item", then "LineItem".
    file.add(owner, camelize(singularize(written)), line(m), "rails", "association(" + written + ")");
  });
  if (!associations) return associations;
  // Shared by both keywords, which differ only in their pattern and in the mechanism text of the
  // record.
  const auto mixins = [&](const Pattern& keyword, const char* mechanism) {
    return keyword.each(text, [&](const Match& m) {
      if (framework_module(m.group(1))) return;
      file.add(owner, std::string(m.group(1)), line(m), "rails", mechanism);
    });
  };
  if (auto done = mixins(include, "include"); !done) return done;
  return mixins(extend, "extend");
}

}  // namespace ostrel::di
