// One-line texts of extraction records, so extractor tests compare whole
// lists in a table instead of field by field.
#pragma once

#include <string>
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

template <class T>
std::vector<std::string> describe_all(const std::vector<T>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(describe(r));
  return out;
}

}  // namespace ostrel::testing
