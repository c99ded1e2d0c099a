// Symbol addresses: a bare name, a qualified name, or a name qualified by
// the file that holds it ("src/lib.rs::parse", "main.go:main"), resolved to
// exactly one symbol node of the graph or refused with the competing or the
// closest symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/read_model.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::queries {

// The JSON form of the node an address resolved to (also each candidate of
// a refusal): {"file", "id", "kind", "line", "name"[, "qualified_name"]}.
Json resolved_json(const NodeRow& symbol);

// What an address resolved to.
struct Resolution {
  enum class Kind {
    Unique,        // `symbols` holds the one node
    Ambiguous,     // `symbols` holds every node carrying the name, in lookup order
    NotFound,      // `symbols` holds the closest indexed symbols, at most 10
    LookupFailed,  // a lookup statement failed; `error` is the database's error
  };
  Kind kind = Kind::NotFound;
  std::vector<NodeRow> symbols;
  std::optional<ReadError> error;
  // The ids of the listed candidates (the first 12 of `symbols`) that, as
  // addresses, name other symbols too: the first of several same-named
  // symbols of a file has the id "file::name". The message gives each one
  // in its "id:" form, which names that node alone.
  std::vector<std::string> shared_ids;

  // The text explaining the resolution, quoting the address as written.
  std::string message(std::string_view text) const;
};

struct SymbolAddress {
  std::string text;                 // as the caller wrote it, untrimmed
  std::string symbol;               // matched against name and qualified name; may be empty
  std::optional<std::string> file;  // the file part, when the address names one

  // Never refuses: what is not a file part is the symbol part.
  static SymbolAddress parse(std::string_view text);

  // Exact lookup by name or qualified name (case-sensitive), filtered by
  // the file part: one node is the answer, several are refused. Only when
  // no node is left, in this order: the whole address (trimmed) as a name
  // or qualified name, for a name written with "::" ("DBImpl::Run", a C++
  // member defined out of its class); the whole address as a node id, as
  // answers and refusals hand ids out; the key of an id (the text after
  // the file's "path::": "Stack.push#2"); the address split at its first
  // "::" or ":" after a file part, the rest a qualified name
  // ("db/impl.cc:DBImpl::Run"); when still nothing is left, the closest
  // symbols by name fragment. An address of the form "id:" and a node's
  // whole id names that node or none (then the closest symbols by the id's
  // symbol part). At most two statements, the shared ids of the listed
  // candidates read by the same ones.
  Resolution resolve(sqlite::Connection& conn) const;
};

// The ids among `ids` that, read back as addresses, name other symbols too
// (the first of several same-named symbols of a file has the id
// "file::name"), by one statement. A failed read is an error.
Expected<std::set<std::string>, ReadError> ids_naming_others(sqlite::Connection& conn,
                                                             const std::vector<std::string>& ids);

// The address that names the node of `id` alone: the id itself, or its
// "id:" form when `naming_others` (ids_naming_others) holds it.
std::string exact_address(const std::string& id, const std::set<std::string>& naming_others);

// Runs one lookup statement with the symbol part as its only parameter.
// Any failure, a row that cannot be read included, is an error: a lookup
// that lost a row could pass an ambiguous name off as unique.
Expected<std::vector<NodeRow>, ReadError> lookup_symbols(sqlite::Connection& conn, std::string_view sql,
                                                         std::string_view symbol);

// The prefix that makes an address a node id alone ("id:src/k.go::String"):
// the form of a node whose id is also an address of other symbols.
inline constexpr std::string_view kIdPrefix = "id:";

// Whether a node's file path is the address's file, or ends with it at a
// "/" boundary; leading "./" is ignored on both sides.
bool path_matches(std::string_view node_file, std::string_view address_file);

// "id (kind qualified.name, line N)", or "id (kind, line N)" when the
// qualified name is absent or the bare name.
std::string candidate_line(const NodeRow& symbol);

// The first 12 candidate lines, indented and joined by newlines, with
// "… and N more" when there are more.
std::string candidate_list(const std::vector<NodeRow>& candidates);

}  // namespace ostrel::queries
