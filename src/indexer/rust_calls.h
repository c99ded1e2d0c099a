// What a Rust call written `self.m(…)` reaches: a method of the caller's
// own type. The type's inherent methods come first, then the methods of the
// trait impls the caller's file writes for it, then the default methods of
// the traits the file implements for it; in a trait's default method, the
// trait's own default methods. A type the project does not define
// (`impl Float for f32`) has methods of its own that come before any
// trait's, so only a trait's default method is reached there. Anything
// else (a blanket impl, a method reached through `Deref`, one a macro
// writes) is declined.
#pragma once

#include <span>
#include <string>

#include "indexer/call_item.h"
#include "store/sqlite.h"

namespace ostrel::indexer {

// The answer for one `self.m(…)` call: the method reached and the
// confidence, or none with why.
struct RustSelfCall {
  const SymbolEntry* target = nullptr;
  float confidence = 0;
  std::string detail;  // why none is reached
};

// Whether the item is a Rust call written `self.m(…)`.
bool is_rust_self_call(const Item& item);

// The method a Rust `self.m(…)` call reaches among `found`, the symbols of
// its name.
RustSelfCall rust_self_call(const Indexes& idx, const Item& item, std::span<const SymbolEntry> found);

// Reads the trait each Rust method of a trait's impl block implements
// (its node's "impl_trait") into `idx.rust_impl_traits`. A failed read is
// the error.
sqlite::Result<void> read_rust_impl_traits(sqlite::Connection& conn, Indexes& idx);

}  // namespace ostrel::indexer
