// Which code an inline annotation points at, read from the syntax tree of
// its file: the declaration right after the annotation's comment, the named
// construct around it, or the whole file. The answer is the producer's
// anchor of the annotation's location, which the anchor resolver later
// weighs against its own. Also: whether a byte range of a parsed file lies
// in a comment, in a string literal or in other code.
//
// Comments are nodes of the kinds "comment", "line_comment" and
// "block_comment" (Rust and Kotlin use the latter two); comments, attributes
// and a "#!" line between a comment and its declaration are passed over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/syntax.h"
#include "wardline/records.h"

namespace ostrel::wardline {

// Where a byte range of a parsed file lies.
enum class SyntaxClass { Comment, String, Other };

// The whole file: scope "file", lines 1 to the line count (at least 1).
AnchorInfo file_anchor(uint64_t line_count, std::string reason);

// The node's lines under scope "symbol", with the name and reason given.
AnchorInfo symbol_anchor(TSNode node, std::optional<std::string> name, std::optional<std::string> reason);

// The node's text trimmed of white space; none when its range lies outside
// the text, splits a character, or leaves nothing.
std::optional<std::string> trimmed_node_text(TSNode node, std::string_view text);

// The name at the end of the node's "declarator" chain (at most eight
// links), as C and C++ declarations spell it.
std::optional<std::string> declarator_name(TSNode node, std::string_view text);

// The node's "name", else the "name" of its first named child that has one,
// else its declarator name.
std::optional<std::string> symbol_name(TSNode node, std::string_view text);

// The nearest proper ancestor below the root that has a name (a "name"
// child with text, or a declarator name).
std::optional<TSNode> named_ancestor(TSNode node, std::string_view text);

// The anchor of the annotation on 1-based line `line` of a parsed file;
// `lines` are the file's lines as the inline parser splits them.
AnchorInfo syntax_anchor(const TSTree* tree, std::string_view text, const std::vector<std::string_view>& lines,
                         uint64_t line);

// The class of the bytes [start, end) of the parsed file.
SyntaxClass position_class(const TSTree* tree, uint32_t start, uint32_t end);

}  // namespace ostrel::wardline
