// The echo of a planned query: how it was understood, as short readable
// clauses (one per line), as an equivalent command line of the maker's
// command-line tool (printed, never run), as the planned document with
// every default made explicit, and with planning's adjustments. Built from
// the plan alone; it never touches a database and cannot fail.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_query/answer.h"
#include "graph_query/plan.h"

namespace ostrel::graph_query::render {

// A clause: its label ("select", "where", ...; empty for a continuation
// line of the clause above) and its text.
using Clause = std::pair<std::string, std::string>;

// The echo of a plan.
QueryEcho echo(const Plan& plan);

// The clause texts of a node filter (none for an empty filter), in the
// order kind, language, path prefix, path contains, excluded paths, exact
// name, name prefix, name contains, visibility.
std::vector<std::string> filter_clauses(const NodeFilter& filter);

// The clause texts of a security filter: one per condition set, then the
// anchor scope; none when no condition is set (the anchor alone gives none).
std::vector<std::string> security_clauses(const SecurityFilter& filter);

// Appends the flags of a node filter, each flag name after "--" and
// `prefix` ("" for the query's filter, "seed-" for a matching selection's).
void push_filter_flags(std::vector<std::string>& args, const NodeFilter& filter, std::string_view prefix);

// Appends the flags of a security filter: a three-state flag as "--name" or
// "--no-name" (nothing when unset), a value flag as "--name" and its value.
void push_security_flags(std::vector<std::string>& args, const SecurityFilter& filter);

// The argument ready for a POSIX shell: unchanged when it is non-empty and
// only ASCII letters, digits and . _ / : = , - @ +; otherwise in single
// quotes, each quote inside written '\''.
std::string quote(std::string_view argument);

// The clauses of a plan, in the order select, traverse, where, security,
// confidence, order, limit, include.
std::vector<Clause> clauses(const Plan& plan);

// One line per clause: the label padded to 10 characters, a space, the
// text; lines joined with "\n", none after the last.
std::string rendered(const std::vector<Clause>& clauses);

// The equivalent command line: every argument quoted, joined with spaces.
std::string command_line(const Plan& plan);

}  // namespace ostrel::graph_query::render
