// What a call's written receiver says: the object a qualified call is made
// on, whether it is the caller's own object or a module's name, and the
// receiver check of a "::" path (`Parser::parse` reaches a `parse` of the
// type Parser, of a file declaring Parser, or of the module parser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// The object a qualified call is made on: its written path before the last
// ".", "::" or "->" ("self.__dict__" for self.__dict__.get, "this" for
// this->flush); the whole path without one.
std::string_view call_receiver(std::string_view qualified_path);

// Whether a qualified call is written as a "::" path (`mod::T`,
// `Outer::Inner`), whose qualifier names a module or type, never an object.
bool is_path_call(std::string_view qualified_path);

// The last "::"-separated segment of a text (the whole text without one).
std::string_view last_path_segment(std::string_view text);

// The type a qualified owner names: its last segment (Inner of
// Outer.Inner, Client of net::Client).
std::string_view last_type_segment(std::string_view owner);

// Whether `file` defines a type or namespace named `name`.
bool has_type_in_file(const SymbolIndex& names, std::string_view name, std::string_view file);

// Whether `receiver` is the calling method's own object in `language` (a
// word of its row's own_receivers: `self` in Python, `this` in Java), or
// the caller's own type named by `owner_type` (a static call through it).
bool is_own_receiver(Language language, std::string_view receiver, std::string_view owner_type);

// Whether `file_path` is the module a qualified call names by `receiver`:
// its stem is the receiver, or it is a package's or directory's own file
// (__init__, index, mod) in a directory of that name.
bool names_module(std::string_view file_path, std::string_view receiver);

// Whether a call is written in a form that calls a method and so never
// constructs a type: any call where calls never construct (Java, C#), a
// call on an object its reference does not name (`()`.f), and a C or C++
// call through `.` or `->` (`x.f()`, `p->f()`, never `ns::T()`).
bool is_method_call_form(const Item& item);

// ---- The receiver check of "::" paths --------------------------------------------

// The receiver type of a call written as a "::"-qualified path.
struct QualifiedReceiver {
  std::string type_name;
  bool two_segments = false;  // the path was exactly Type::member
};

// The module name of a file for the receiver check: its stem, or for
// "mod.<ext>" the name of its directory (`net` of src/net/mod.rs); absent
// when not valid UTF-8.
std::optional<std::string> module_name_of(std::string_view file_path);

// Whether the candidate fits the call's receiver type, checked in order:
// the file has Type.member; the candidate's owner ends in Type; the file
// declares Type; the file is the module Type; a free function reached
// through an imported Type::f (`allow_free_fn`, two segments). Always true
// without a receiver.
bool receiver_matches(const std::optional<QualifiedReceiver>& receiver, std::string_view member,
                      const SymbolIndex& qualified_index, const OwnerTable& owners, const SymbolIndex& names,
                      std::string_view candidate_id, std::string_view candidate_file, bool allow_free_fn);

// The receiver type of a Rust call written as Type::member, `head` its
// path before the first "." (`Self` is the caller's own type); none for a
// path of one segment.
std::optional<QualifiedReceiver> qualified_receiver_of(const Indexes& idx, const Item& item, std::string_view head);

}  // namespace ostrel::indexer
