/*
 * Turns the records an extractor yields into short texts and compares them, as whole ordered
 * lists, with what a test case expects. Two paths lead to the records: run_extractor calls one
 * extractor straight on a parsed snippet, while expect_builtin_capture goes through
 * extract_snippet, where builtin calls are kept apart from the references. The checks use EXPECT
 * macros, so one case can report differing symbols, imports and references in the same run, with
 * the snippet's source beside each.
 */
#include "support/extraction_check.h"

#include <gtest/gtest.h>

#include "extract/builtins.h"
#include "support/syntax.h"

namespace ostrel::testing {

namespace {

void add(std::string& out, const char* label, const std::optional<std::string>& value) {
  // The leading space belongs to the part itself, so an absent value leaves no gap. A value that
  // is present but empty still prints, as " doc=".
  if (value) out += std::string(" ") + label + "=" + *value;
}

}  // namespace

std::string describe(const ExtractedSymbol& s) {
  std::string out = std::string(to_text(s.kind)) + " " + s.name;
  add(out, "q", s.qualified_name);
  add(out, "parent", s.parent);
  add(out, "sig", s.signature);
  add(out, "doc", s.description);
  if (s.visibility != Visibility::Public) out += " " + std::string(to_text(s.visibility));
  if (s.private_name) out += " private_name";
  if (s.own_members_only) out += " own_members_only";
  add(out, "impl_trait", s.impl_trait);
  return out;
}

std::string describe(const ExtractedImport& i) {
  std::string out = i.specifier + " [";
  for (size_t n = 0; n < i.imported_names.size(); ++n) {
    if (n > 0) out += ",";
    out += i.imported_names[n];
  }
  out += "]";
  if (i.alias) out += " as " + *i.alias;
  if (i.wildcard) out += " *";
  return out;
}

std::string describe(const ExternalReference& r) {
  std::string out = std::string(to_text(r.kind)) + " " + r.caller + "->" + r.target;
  add(out, "q", r.qualified_path);
  for (const auto& [k, v] : r.metadata) out += " " + k + "=" + v;
  return out;
}

std::string describe_call_facts(const ExternalReference& r) {
  std::string out = r.target;
  // Tests presence, not value, so a recorded count of 0 still prints as " args=0".
  if (r.arguments) out += " args=" + std::to_string(*r.arguments);
  if (r.unnamed_receiver) out += " unnamed";
  if (!r.constructed_class.empty()) out += " new=" + r.constructed_class;
  return out;
}

std::string describe_arity(const ExtractedSymbol& s) {
  return s.name + (s.parameters ? " takes=" + s.parameters->text() : "");
}

FileExtraction run_extractor(Grammar g, Extractor extractor, std::string_view source) {
  auto p = parse_snippet(g, source);
  FileExtraction out;
  // p stays a named local because the root node and the source text it holds are read while the
  // extractor runs.
  extractor(p.root(), p.source, out);
  return out;
}

void expect_extraction(Grammar g, Extractor extractor, const ExtractionCase& c) {
  const FileExtraction out = run_extractor(g, extractor, c.source);
  EXPECT_EQ(describe_all(out.symbols), c.symbols) << c.source;
  EXPECT_EQ(describe_all(out.imports), c.imports) << c.source;
  EXPECT_EQ(describe_all(out.references), c.references) << c.source;
}

void expect_call_facts(Grammar g, Extractor extractor, const CallFactsCase& c) {
  const FileExtraction out = run_extractor(g, extractor, c.source);
  std::vector<std::string> calls;
  for (const auto& r : out.references) {
    if (r.kind == EdgeType::Calls) calls.push_back(describe_call_facts(r));
  }
  std::vector<std::string> arities;
  for (const auto& s : out.symbols) {
    // Symbols that record no parameters are skipped, so the bare-name form of describe_arity does
    // not turn up in this list.
    if (s.parameters) arities.push_back(describe_arity(s));
  }
  EXPECT_EQ(calls, c.calls) << c.source;
  EXPECT_EQ(arities, c.arities) << c.source;
}

void expect_builtin_capture(Language lang, std::string_view source, std::string_view name,
                            const std::vector<std::string>& bare,
                            const std::vector<std::string>& kept) {
  const FileExtraction out = extract_snippet(lang, source);
  const bool known = is_builtin_name(lang, name);
  // With bare {a} and kept {b}, a known name expects builtin calls {a} and references {b}; an
  // unknown one expects no builtin calls and references {a, b}.
  std::vector<std::string> refs = known ? std::vector<std::string>{} : bare;
  refs.insert(refs.end(), kept.begin(), kept.end());
  EXPECT_EQ(describe_all(out.builtin_calls), known ? bare : std::vector<std::string>{}) << source;
  EXPECT_EQ(describe_all(out.references), refs) << source;
}

const ExternalReference* last_call_to(const FileExtraction& e, std::string_view target) {
  const ExternalReference* last = nullptr;
  for (const auto& r : e.references) {
    // Each match overwrites the one before, so the latest wins. The pointer refers into
    // e.references and is valid only while that vector lives unchanged.
    if (r.kind == EdgeType::Calls && r.target == target) last = &r;
  }
  return last;
}

std::vector<std::string> local_names(const FileExtraction& e) {
  std::vector<std::string> names;
  for (const auto& s : e.symbols) {
    if (s.local) names.push_back(s.name);
  }
  return names;
}

}  // namespace ostrel::testing
