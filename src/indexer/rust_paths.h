// What a call written as a Rust path (`T::f`, `a::b::f`, `Self::f`) can
// reach. A path names its item through the type or module before its last
// segment, so it never reaches a method of another type (`Matcher::new` is
// not `MatcherBuilder::new`, though both are in one file), and it reaches a
// function of the caller's own file only where it names that file's module
// (`self::f`, `watch::channel` in watch.rs), not through a type or through
// a module of another file (`context::budget` in coop.rs).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/resolution_indexes.h"

namespace ostrel::indexer {

// The qualifier of a call written as a Rust path: the written path before
// its last segment, split at the "::" that stand outside angle brackets,
// turbofish segments (`::<u8>`) left out: a, b, T of `a::b::T::<u8>::f`.
// None for a call that is not a path: one without "::", or a method call
// (a '.' outside brackets: `x.iter().map::<T>`).
std::optional<std::vector<std::string_view>> rust_path_qualifier(std::string_view qualified_path);

// The name of a Rust type as written: Inner of `Inner<T>` and of
// `Inner<L, L::Target>`, File of `&'a File`, Bar of `crate::io::Bar`; empty
// for a type without one (`[u8]`, `(A, B)`).
std::string_view rust_type_name(std::string_view written);

// Whether a qualifier made of modules names the module of `file`: self or
// super alone (this file, or an inline module of it such as `mod tests`),
// crate for a crate root (lib.rs, main.rs), else a module path whose last
// segments are the file's own (`watch` or `sync::watch` for
// src/sync/watch.rs, `net` for src/net/mod.rs).
bool rust_path_names_file(std::span<const std::string_view> qualifier, std::string_view file);

// The type of the impl block that holds the caller: its owner's, or for a
// closure (or a function nested in a method) that of the method around it;
// none outside any impl block.
std::optional<std::string> rust_impl_type_of(const Indexes& idx, std::string_view caller_id);

// The type of the impl block that holds the caller as written
// (`Writer<'a, T>`, `tokio::net::TcpListener`), found as rust_impl_type_of
// finds it; none outside any impl block.
std::optional<std::string_view> rust_impl_owner_of(const Indexes& idx, std::string_view caller_id);

// Whether a type written as `written` is one the project does not define
// whose own methods come before any method a trait of the project gives it:
// one written through another crate's path (`tokio::net::TcpListener`), or
// a primitive or standard type (`f32`, `str`, `Vec<T>`), where the project
// defines no Rust type of its name.
bool rust_type_is_foreign(const Indexes& idx, std::string_view written);

// Whether the project defines a Rust type of the name (a struct, enum,
// trait or other type node); false for one only a macro declares.
bool rust_project_defines_type(const Indexes& idx, std::string_view name);

// What `Self::f` reaches in an impl block for a type the project does not
// define whose own methods come first (rust_type_is_foreign: `impl
// Listener for tokio::net::TcpListener`, `impl Float for f32`): the type's
// own methods, which may hide any of the project's (tokio's inherent
// `poll_accept` before the impl's own, f32's `from_bits`), are not the
// project's, so only a default method of a trait the file implements for
// the type: whether the candidate is one. None for any other call.
std::optional<bool> rust_self_of_foreign_type(const Indexes& idx, std::string_view qualified_path,
                                              std::string_view caller_id, const SymbolEntry& candidate);

// Whether a call with the written path `qualified_path`, made by
// `caller_id`, may reach the candidate: a member (a method) only when it
// belongs to the type the path names (Self is the impl's type), never
// through a path of modules, nor through a primitive or standard type the
// project does not define (`f32::from_bits`, whose own method it is);
// through `Self` of a type the project does not define,
// rust_self_of_foreign_type says. True for a call that is not a
// Rust path and for a candidate that is not a member, which the general
// rules decide.
bool rust_path_reaches(const Indexes& idx, std::string_view qualified_path, std::string_view caller_id,
                       const SymbolEntry& candidate);

// Whether a Rust path call reaches a candidate of the caller's own file at
// the same-file tier: a member as `rust_path_reaches` says, where a type
// named through modules is named through the file's own (`Pipe::new`,
// `super::Pipe::new`, never `mio::net::Pipe::new`); a trait's default
// method through `Self` of a type the project does not define as
// rust_self_of_foreign_type says; any other item only where the qualifier
// names the file's module. None for a call that is not a Rust path.
std::optional<bool> rust_path_in_own_file(const Indexes& idx, std::string_view qualified_path,
                                          std::string_view caller_id, const SymbolEntry& candidate);

}  // namespace ostrel::indexer
