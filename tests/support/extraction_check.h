// Extractor tests as tables: one-line texts of extraction records, and a
// check that compares an extractor's whole lists for a snippet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extract/extraction.h"

namespace ostrel::testing {

// "method save q=User.save parent=User sig=... doc=... private"; optional
// parts appear only when present, visibility only when not public.
std::string describe(const ExtractedSymbol& s);
// "json [json]", "crate::prelude [] *", "a::Entry [E] as E".
std::string describe(const ExtractedImport& i);
// "calls save->validate", "calls run->find q=User.find", "implements User->Base".
std::string describe(const ExternalReference& r);

// The facts a call carries for overloads and receivers, one text per call:
// "bar args=2 unnamed new=Builder" (each part only when present);
// "name takes=1-2" for a symbol that records the arguments it takes.
std::string describe_call_facts(const ExternalReference& r);
std::string describe_arity(const ExtractedSymbol& s);

template <class T>
std::vector<std::string> describe_all(const std::vector<T>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(describe(r));
  return out;
}

// A language extractor's entry point (extract_rust_file, ...).
using Extractor = void (*)(TSNode, std::string_view, FileExtraction&);

// The extractor's own output for a snippet, before the dispatcher moves
// builtin calls out of the references.
FileExtraction run_extractor(Grammar g, Extractor extractor, std::string_view source);

// A snippet and the texts of every symbol, import and reference it yields.
struct ExtractionCase {
  const char* source;
  std::vector<std::string> symbols;
  std::vector<std::string> imports;
  std::vector<std::string> references;
};

void expect_extraction(Grammar g, Extractor extractor, const ExtractionCase& c);

// A snippet and the facts of its calls and of its symbols that record the
// arguments they take (describe_call_facts, describe_arity), in order.
struct CallFactsCase {
  const char* source;
  std::vector<std::string> calls;
  std::vector<std::string> arities;
};

void expect_call_facts(Grammar g, Extractor extractor, const CallFactsCase& c);

// Through the dispatcher: the reference texts `bare` move to the builtin calls
// when the language's name set knows `name`, and stay references (before
// `kept`) while it does not.
void expect_builtin_capture(Language lang, std::string_view source, std::string_view name,
                            const std::vector<std::string>& bare,
                            const std::vector<std::string>& kept);

// The last call of `target` among the references; null when there is none.
const ExternalReference* last_call_to(const FileExtraction& e, std::string_view target);

// The names of the symbols extraction marked as locals, in order.
std::vector<std::string> local_names(const FileExtraction& e);

}  // namespace ostrel::testing
