// Fuzz target of the composed query reader: any bytes that parse as JSON
// are read as a query document. A refusal must carry a text; an accepted
// query must write a document that reads back as the same query and writes
// the same text again (the echo of a query is read by the same reader).
// JSON has no infinity: a floor beyond single precision, which planning
// refuses, is written as null and so reads back absent.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph_query/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ostrel::Json document = ostrel::Json::parse(text, nullptr, false);
  if (document.is_discarded()) return 0;
  auto query = ostrel::graph_query::read_graph_query(document);
  if (!query) {
    if (query.error().message.empty()) std::abort();
    return 0;
  }
  if (query->min_confidence && !std::isfinite(*query->min_confidence)) query->min_confidence.reset();
  const std::string written = ostrel::json::write(ostrel::graph_query::to_json(*query));
  const auto again = ostrel::graph_query::read_graph_query(ostrel::Json::parse(written, nullptr, false));
  if (!again || !(*again == *query)) std::abort();
  if (ostrel::json::write(ostrel::graph_query::to_json(*again)) != written) std::abort();
  return 0;
}
