// What extraction saw about one call beyond its names and position: the
// marks that narrow what the call can reach. Declared once, for every
// holder: the extraction record owns its texts, the held calls of the
// resolution pass view theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// What a bare call's name is bound to where the call is made, as the
// functions around the call bind it: nothing (a function of the project of
// that name may be meant), a parameter or a local variable (the call calls
// that value), or unknown because the lookup stopped at the bound of
// enclosing functions it walks out through (the name may be bound further
// out). True, as a flag, whenever the call is not to be taken for a call
// of a project function.
enum LocalBinding : uint8_t { kUnbound = 0, kBoundLocally = 1, kLookupCut = 2 };

// The marks of a call, with `Text` the kind of its texts (std::string when
// owned, std::string_view when read back from where they are kept).
// Carried, not stored: the resolution pass reads them and the graph keeps
// none of them.
template <class Text>
struct BasicCallMarks {
  // A call made through the enclosing method's own receiver variable,
  // where the language names it freely (Go's `func (c *T)`). The
  // resolution pass reads it to tell recursion from a call of the same
  // name on another object.
  bool own_receiver = false;
  // The class of an object the call is made on that is constructed on the
  // spot (`C().m()`, `new C().m()`, `(&C{}).M()`): the call's object has
  // that written type, as in a call through the class's name. Empty for
  // any other receiver.
  Text constructed_class{};
  // The class the receiver variable of `x.m()` holds where the calling
  // function writes it (`x = C()`, `x: C`) and binds nothing else to it;
  // empty otherwise. The resolution pass reads it as it reads a receiver
  // constructed on the spot.
  Text written_type{};
  // The import alias the call was written with where extraction followed
  // it to the name the module defines (`_h()` of `from m import h as _h`),
  // or the name itself where an import in the calling function's body
  // binds it (`def f(): from ._impl import f; f()`): the call reaches only
  // what that import brings. In Rust, the name of the standard library the
  // call is written with (`std` of std::fs::copy, `IoError` after
  // `use std::io::Error as IoError`), which no import of the project
  // brings. A base class written through an alias keeps it in its edge's
  // metadata, for the resolution pass to follow.
  Text written_alias{};
  // A call made on an object the reference does not name: a call's
  // result, a cast, a class literal, a new object (`a().b()`,
  // `((T) x).f()`); in C#, also a property or field of the calling class,
  // whose name may read as a type's (`Logger.Write()` on `ILogger
  // Logger`). The call has a receiver all the same, so it is never read as
  // bare.
  bool unnamed_receiver = false;
  // The number of arguments a call is written with, where the language
  // picks among overloads by them; none when not counted (a spread
  // argument, a language without overloads).
  std::optional<uint32_t> arguments;
  // A bare call of a name that the calling function, or a function around
  // it, binds to a parameter or a local variable (`callback(x)` on a
  // parameter `callback`) where the call is: it calls that value, never a
  // function of the project of that name. Or one whose binding was not
  // looked up that far out (kLookupCut).
  LocalBinding bound_locally = kUnbound;
  // The types the call's arguments are written with, ","-joined in order,
  // an empty type where the site does not say it (argument_types.h); empty
  // when it says none. Overloads the count leaves are told apart by them.
  Text argument_types{};

  // The same marks with texts of another kind (owned from viewed, or
  // viewed from owned: the view then lives as long as `this`).
  template <class Other>
  BasicCallMarks<Other> as() const {
    return {own_receiver, Other(constructed_class), Other(written_type), Other(written_alias),
            unnamed_receiver, arguments, bound_locally, Other(argument_types)};
  }
};

// The marks as extraction records them.
using CallMarks = BasicCallMarks<std::string>;
// The marks read back from where they are kept; views valid as long as that.
using CallMarksView = BasicCallMarks<std::string_view>;

}  // namespace ostrel
